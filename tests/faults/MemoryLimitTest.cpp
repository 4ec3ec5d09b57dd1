// Memory that runs out. A memory output can hold at most 2,147,483,647 bytes, the most a host
// can be handed: a merge is run for real up to that limit and one byte past it. And memory the
// system refuses: in a child process whose address space is capped, a variable and an output too
// large for what is left. Each failure is msOutOfMemory, and the library goes on working.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "FaultHost.h"

namespace qelsorbx::faults {
namespace {

constexpr int32_t kLimit = std::numeric_limits<int32_t>::max();
constexpr size_t kPiece = size_t{1} << 26;  // 64 MiB: 32 pieces are one byte past the limit

struct TResultSeen {
  unsigned Calls = 0;
  int32_t Length = -1;
  bool Terminated = false;
  char Last = 0;
};

// Looks at the result without copying two gigabytes of it.
void QX_CALL SeeResult(TMergeContext Context, const char* Data, int32_t DataLen) {
  auto& Seen = *reinterpret_cast<TResultSeen*>(Context);
  ++Seen.Calls;
  Seen.Length = DataLen;
  Seen.Terminated = Data[DataLen] == '\0';
  Seen.Last = DataLen > 0 ? Data[DataLen - 1] : 0;
}

TOutcome MergeToMemory(const std::string& Text, TResultSeen& Seen) {
  const TMergeStatus Status =
      MergeRT(srcText, dstMemory, "<<", 2, ">>", 2, Text.data(), static_cast<int32_t>(Text.size()),
              nullptr, 0, nullptr, 0, nullptr, nullptr, reinterpret_cast<TMergeContext>(&Seen),
              nullptr, nullptr, SeeResult);
  const char* Message = nullptr;
  LastErrorRT(&Message, nullptr);
  return {Status, Message};
}

std::string Repeated(const std::string& Field, size_t Times) {
  std::string Text;
  for (size_t I = 0; I < Times; ++I) Text += Field;
  return Text;
}

TEST(MemoryLimitTest, OutputReachesTheLimitButNotPastIt) {
  ASSERT_EQ(ClearVarsRT(), msOk);
  SetVar("piece", std::string(kPiece, 'p'));
  SetVar("short", std::string(kPiece - 1, 's'));

  TResultSeen AtLimit;
  const TOutcome Full = MergeToMemory(Repeated("<<piece>>", 31) + "<<short>>", AtLimit);
  EXPECT_EQ(Full.Status, msOk) << Full.Message;
  EXPECT_EQ(AtLimit.Calls, 1u);
  EXPECT_EQ(AtLimit.Length, kLimit);
  EXPECT_TRUE(AtLimit.Terminated);
  EXPECT_EQ(AtLimit.Last, 's');

  TResultSeen PastLimit;
  const TOutcome Over = MergeToMemory(Repeated("<<piece>>", 32), PastLimit);
  EXPECT_EQ(Over.Status, msOutOfMemory);
  EXPECT_EQ(Over.Message, "Out of memory while expanding memory stream");
  EXPECT_EQ(PastLimit.Calls, 0u);

  ASSERT_EQ(ClearVarsRT(), msOk);
  SetVar("a", "1");
  TResultSeen Next;
  EXPECT_EQ(MergeToMemory("x<<a>>", Next).Status, msOk);
  EXPECT_EQ(Next.Length, 2);
  EXPECT_EQ(Next.Last, '1');
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The bytes of address space the process has mapped.
uint64_t MappedBytes() {
  uint64_t Pages = 0;
  std::ifstream("/proc/self/statm") >> Pages;
  return Pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// Runs in the child: exits 0 if every refused allocation failed the call cleanly.
[[noreturn]] void RunOutOfAddressSpace() {
  const auto Fail = [](const char* What) {
    std::fprintf(stderr, "%s\n", What);
    std::_Exit(1);
  };
  constexpr size_t kHeadroom = size_t{256} << 20;
  constexpr size_t kBig = size_t{512} << 20;
  void* Big = mmap(nullptr, kBig, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Big == MAP_FAILED) Fail("cannot map the host's large value");
  const rlimit Limit{MappedBytes() + kHeadroom, MappedBytes() + kHeadroom};
  if (setrlimit(RLIMIT_AS, &Limit) != 0) Fail("cannot cap the address space");

  if (ClearVarsRT() != msOk || SetVarsRT("a", 1, "1", 1) != msOk) Fail("cannot set up the table");
  if (SetVarsRT("big", 3, static_cast<const char*>(Big), static_cast<int32_t>(kBig)) != msOutOfMemory)
    Fail("a value larger than the memory left did not fail with msOutOfMemory");

  // 1 MiB per field, a thousand fields: the output cannot grow that far.
  const std::string Value(size_t{1} << 20, 'v');
  if (SetVarsRT("v", 1, Value.data(), static_cast<int32_t>(Value.size())) != msOk)
    Fail("cannot set a 1 MiB value");
  TResultSeen Seen;
  const TOutcome Over = MergeToMemory(Repeated("<<v>>", 1000), Seen);
  if (Over.Status != msOutOfMemory || Over.Message != "Out of memory while expanding memory stream" ||
      Seen.Calls != 0)
    Fail("an output larger than the memory left did not fail with msOutOfMemory");

  TResultSeen Next;
  if (MergeToMemory("x<<a>><<big>>", Next).Status != msOk || Next.Length != 2 || Next.Last != '1')
    Fail("the library did not merge again after running out of memory");
  std::_Exit(0);
}

// Runs in the child: exits 0 if a value set again and again at growing lengths, 1 MiB more each
// time up to 32 MiB (528 MiB in all), keeps no more than its last lengths' room.
[[noreturn]] void GrowOneValue() {
  constexpr size_t kStep = size_t{1} << 20;
  constexpr size_t kLongest = 32 * kStep;
  const std::string Value(kLongest, 'v');
  const rlimit Limit{MappedBytes() + (size_t{256} << 20), MappedBytes() + (size_t{256} << 20)};
  if (setrlimit(RLIMIT_AS, &Limit) != 0) {
    std::fprintf(stderr, "cannot cap the address space\n");
    std::_Exit(1);
  }
  for (size_t Length = kStep; Length <= kLongest; Length += kStep) {
    if (SetVarsRT("v", 1, Value.data(), static_cast<int32_t>(Length)) != msOk) {
      std::fprintf(stderr, "setting %zu bytes failed\n", Length);
      std::_Exit(1);
    }
  }
  TResultSeen Seen;
  if (MergeToMemory("<<v>>", Seen).Status != msOk || Seen.Length != static_cast<int32_t>(kLongest))
    std::_Exit(1);
  std::_Exit(0);
}

// Each case caps the address space of a child process.
class CappedMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kSanitized)
      GTEST_SKIP() << "AddressSanitizer maps its shadow memory up front; a cap on the address "
                      "space would stop the sanitizer, not the library";
    if (std::getenv("QX_EMULATOR"))
      GTEST_SKIP() << "qemu-user accepts a cap on the address space and ignores it, so no "
                      "allocation would be refused";
  }
};

TEST_F(CappedMemoryTest, RefusedMemoryFailsTheCallAndTheLibraryGoesOn) {
  EXPECT_EXIT(RunOutOfAddressSpace(), ::testing::ExitedWithCode(0), "");
}

TEST_F(CappedMemoryTest, AValueSetAtGrowingLengthsGivesBackTheRoomItLeaves) {
  EXPECT_EXIT(GrowOneValue(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qelsorbx::faults

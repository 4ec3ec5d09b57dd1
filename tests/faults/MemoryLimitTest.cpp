// A memory output can hold at most 2,147,483,647 bytes, the most a host can be handed. A merge
// is run for real up to that limit and one byte past it: the first hands the whole text over,
// the second fails with msOutOfMemory, and the library goes on working.
#include <gtest/gtest.h>

#include <cstdint>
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

}  // namespace
}  // namespace qelsorbx::faults

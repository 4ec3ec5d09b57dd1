// A thread that ends from inside a call into the library: by pthread_exit in a callback, or by
// pthread_cancel while it waits in a host stream's Read. The thread unwinds through the library,
// which lets go of the lock and of what the merge formed, and the library serves the other
// threads afterwards as before.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "../faults/FaultFiles.h"
#include "TextMerge.h"
#include "qelsorbx.h"

namespace {

using qelsorbx::faults::OpenDescriptors;
using qelsorbx::faults::TScratch;
using qelsorbx::faults::Unlocked;
using qelsorbx::threads::MergeText;

// What every test checks after the thread has ended: a merge from this thread and one from a
// fresh thread work (neither could take a lock the ended thread kept), the table is intact, a
// failure is still reported as one, and nothing the merge opened is left open.
void ExpectLibraryServesOthers(int Descriptors) {
  const std::string Text = "[<<v>>|<<missing>>]";
  std::string Result;
  EXPECT_EQ(MergeText(Text, Result, nullptr), msOk);
  EXPECT_EQ(Result, "[1|]");

  TMergeStatus FromThread = msAborted;
  std::string ThreadResult;
  pthread_t Other;
  struct TArgs {
    const std::string* Text;
    std::string* Result;
    TMergeStatus* Status;
  } Args{&Text, &ThreadResult, &FromThread};
  ASSERT_EQ(pthread_create(
                &Other, nullptr,
                [](void* Arg) -> void* {
                  auto* A = static_cast<TArgs*>(Arg);
                  *A->Status = MergeText(*A->Text, *A->Result, nullptr);
                  return nullptr;
                },
                &Args),
            0);
  ASSERT_EQ(pthread_join(Other, nullptr), 0);
  EXPECT_EQ(FromThread, msOk);
  EXPECT_EQ(ThreadResult, "[1|]");

  EXPECT_EQ(MergeRT(3, dstMemory, "<<", 2, ">>", 2, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                    nullptr, 0, nullptr, nullptr, nullptr),
            msBadArgument);
  EXPECT_EQ(OpenDescriptors(), Descriptors);
}

class ForcedUnwindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ClearVarsRT(), msOk);
    ASSERT_EQ(SetVarsRT("v", 1, "1", 1), msOk);
    ASSERT_EQ(LookupAnswerRT(nullptr, 0), msOk);
  }
  TScratch Scratch;
  const std::string OutputFile = Scratch.Path("out.txt");
  const int Descriptors = OpenDescriptors();
};

// The lookup ends the thread. The merge writes to a file, which must be closed and unlocked.
TEST_F(ForcedUnwindTest, ThreadExitInALookupUnwindsThroughTheMerge) {
  struct TRun {
    std::string OutputFile;
    bool Returned = false;
  } Run{OutputFile};
  pthread_t Thread;
  ASSERT_EQ(pthread_create(
                &Thread, nullptr,
                [](void* Arg) -> void* {
                  auto* R = static_cast<TRun*>(Arg);
                  const std::string Text = "a<<v>>b<<exit>>c";
                  MergeRT(srcText, dstFile, "<<", 2, ">>", 2, Text.data(),
                          static_cast<int32_t>(Text.size()), nullptr, 0, R->OutputFile.data(),
                          static_cast<int32_t>(R->OutputFile.size()), nullptr, nullptr, 0,
                          nullptr,
                          [](TMergeContext, const char*, int32_t) { pthread_exit(nullptr); },
                          nullptr);
                  R->Returned = true;
                  return nullptr;
                },
                &Run),
            0);
  ASSERT_EQ(pthread_join(Thread, nullptr), 0);
  EXPECT_FALSE(Run.Returned);
  EXPECT_TRUE(Unlocked(OutputFile));
  ExpectLibraryServesOthers(Descriptors);
}

// A host stream whose Read waits on a pipe that nothing is written to: a cancellation point.
struct TBlockedStream {
  TMergeStream Ops;
  int Pipe[2] = {-1, -1};
  std::atomic<bool> Reading{false};

  static int32_t QX_CALL Read(void* Self, void* Buffer, int32_t Count) {
    auto* S = static_cast<TBlockedStream*>(Self);
    S->Reading = true;
    return static_cast<int32_t>(read(S->Pipe[0], Buffer, static_cast<size_t>(Count)));
  }
};

TEST_F(ForcedUnwindTest, CancelInAStreamReadUnwindsThroughTheMerge) {
  TBlockedStream Stream{{nullptr, &TBlockedStream::Read, nullptr, nullptr}};
  Stream.Ops.Self = &Stream;
  ASSERT_EQ(pipe(Stream.Pipe), 0);
  struct TRun {
    TBlockedStream* Stream;
    std::string OutputFile;
  } Run{&Stream, OutputFile};
  pthread_t Thread;
  ASSERT_EQ(pthread_create(
                &Thread, nullptr,
                [](void* Arg) -> void* {
                  auto* R = static_cast<TRun*>(Arg);
                  MergeRT(srcStream, dstFile, "<<", 2, ">>", 2, nullptr, 0, nullptr, 0,
                          R->OutputFile.data(), static_cast<int32_t>(R->OutputFile.size()),
                          &R->Stream->Ops, nullptr, 0, nullptr, nullptr, nullptr);
                  return nullptr;
                },
                &Run),
            0);
  while (!Stream.Reading) usleep(1000);
  ASSERT_EQ(pthread_cancel(Thread), 0);
  void* Ended = nullptr;
  ASSERT_EQ(pthread_join(Thread, &Ended), 0);
  EXPECT_EQ(Ended, PTHREAD_CANCELED);
  close(Stream.Pipe[0]);
  close(Stream.Pipe[1]);
  EXPECT_TRUE(Unlocked(OutputFile));
  ExpectLibraryServesOthers(Descriptors);
}

}  // namespace

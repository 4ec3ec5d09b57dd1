// A process that forks while a thread is inside the library: another thread in the middle of a
// merge, or the forking thread itself from a merge's callback. The child, whose one thread is
// the one that forked, sets variables and merges, on that thread and on a thread of its own.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "TextMerge.h"
#include "qelsorbx.h"

namespace {

using qelsorbx::threads::MergeText;

// Run in the child; 0 if it could use the library. Kept says whether the parent's variable p is
// still set there. A child forked from inside a callback is inside that merge still, whose lock
// a thread of its own would wait for: Alone, it merges on its one thread only.
int UseInChild(bool Kept, bool Alone) {
  const auto Fail = [](const char* What) {
    std::fprintf(stderr, "child: %s\n", What);
    return 1;
  };
  std::string Result;
  if (MergeText("<<p>>", Result) != msOk) return Fail("the first merge failed");
  if (Result != (Kept ? "parent" : "")) return Fail("the parent's table is not as documented");
  if (SetVarsRT("c", 1, "child", 5) != msOk) return Fail("SetVarsRT failed");
  if (MergeText("[<<c>>]", Result) != msOk || Result != "[child]") return Fail("merge failed");
  if (!Alone) {
    std::string FromThread;
    TMergeStatus Status = msAborted;
    std::thread Other([&] { Status = MergeText("(<<c>>)", FromThread); });
    Other.join();
    if (Status != msOk || FromThread != "(child)") return Fail("a merge on a new thread failed");
  }
  if (MergeRT(3, dstMemory, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
              nullptr, 0, nullptr, nullptr, nullptr) != msBadArgument ||
      LastErrorRT(nullptr, nullptr) != msBadArgument)
    return Fail("a bad argument was not reported");
  return 0;
}

// Forks, runs UseInChild in the child and returns how the child ended; a child still running
// after a minute is taken for hanging, and killed.
std::string ForkAndUse(bool Kept, bool Alone = false) {
  const pid_t Child = fork();
  if (Child == 0) _exit(UseInChild(Kept, Alone));
  if (Child < 0) return "fork failed";
  int Status = 0;
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (waitpid(Child, &Status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > Deadline) {
      kill(Child, SIGKILL);
      waitpid(Child, &Status, 0);
      return "the child hung";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(Status) && WEXITSTATUS(Status) == 0) return "";
  return "the child failed (status " + std::to_string(Status) + ")";
}

class ForkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ClearVarsRT(), msOk);
    ASSERT_EQ(SetVarsRT("p", 1, "parent", 6), msOk);
  }
};

// Held inside its lookup until released: a merge in the middle of its work.
std::atomic<bool> GInLookup{false};
std::atomic<bool> GRelease{false};

void QX_CALL WaitInLookup(TMergeContext, const char*, int32_t) {
  GInLookup = true;
  while (!GRelease) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  LookupAnswerRT("w", 1);
}

TEST_F(ForkTest, ChildOfAForkDuringAnotherThreadsMergeStartsAfresh) {
  if (std::getenv("QX_EMULATOR"))
    GTEST_SKIP() << "qemu-user's own state breaks in the child of a fork made while another "
                    "thread runs (it fails an assertion of its RCU reader)";
  GInLookup = false;
  GRelease = false;
  std::string Result;
  TMergeStatus Status = msAborted;
  std::thread Merging([&] { Status = MergeText("<<p>>-<<wait>>", Result, WaitInLookup); });
  while (!GInLookup) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(ForkAndUse(false), "");
  GRelease = true;
  Merging.join();
  EXPECT_EQ(Status, msOk);
  EXPECT_EQ(Result, "parent-w");
}

// How the child of a fork from inside a lookup ended.
std::string GChild = "not forked";

void QX_CALL ForkInLookup(TMergeContext, const char*, int32_t) {
  GChild = ForkAndUse(true, true);
  LookupAnswerRT("f", 1);
}

TEST_F(ForkTest, ChildOfAForkFromACallbackKeepsTheTable) {
  std::string Result;
  EXPECT_EQ(MergeText("<<p>><<fork>>", Result, ForkInLookup), msOk);
  EXPECT_EQ(GChild, "");
  EXPECT_EQ(Result, "parentf");
}

TEST_F(ForkTest, ChildOfAForkOutsideAnyCallKeepsTheTable) { EXPECT_EQ(ForkAndUse(true), ""); }

}  // namespace

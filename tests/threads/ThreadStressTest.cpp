// Calls from several threads at once: the library serialises them itself, callbacks call back
// in on the merge's own thread while other threads wait, and LastErrorRT answers each thread
// about its own calls.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "qelsorbx.h"

namespace {

int32_t Len(const std::string& S) { return static_cast<int32_t>(S.size()); }

std::string LastMessage(TMergeStatus* Status = nullptr) {
  const char* Message = nullptr;
  int32_t Length = -1;
  const TMergeStatus Last = LastErrorRT(&Message, &Length);
  if (Status) *Status = Last;
  return Message && Length >= 0 && Message[Length] == '\0' ? std::string(Message, Length)
                                                            : "(not a message)";
}

// One worker's view of its merges: what its lookup answers and what it was handed.
struct TWorker {
  std::string Answer;
  std::string Result;
  unsigned Results = 0;
  int32_t LastPercent = -1;
  bool ProgressFell = false;
  std::string Nested;
};

TWorker& WorkerOf(TMergeContext Context) { return *reinterpret_cast<TWorker*>(Context); }

void QX_CALL Progress(TMergeContext Context, int32_t Percent) {
  TWorker& W = WorkerOf(Context);
  W.ProgressFell = W.ProgressFell || Percent < W.LastPercent;
  W.LastPercent = Percent;
}

void QX_CALL NestedResult(TMergeContext Context, const char* Data, int32_t DataLen) {
  WorkerOf(Context).Nested.assign(Data, DataLen);
}

void QX_CALL Result(TMergeContext Context, const char* Data, int32_t DataLen) {
  TWorker& W = WorkerOf(Context);
  W.Result.assign(Data, DataLen);
  ++W.Results;
}

// Answers every name with the worker's answer; the name "nested" first runs a merge of its own
// from inside the callback, which takes the library again on this thread.
void QX_CALL Lookup(TMergeContext Context, const char* Name, int32_t NameLen) {
  TWorker& W = WorkerOf(Context);
  if (std::string(Name, NameLen) == "nested") {
    const std::string Text = "[<<" + W.Answer + ">>]";
    TWorker Inner;
    MergeRT(srcText, dstMemory, "<<", 2, ">>", 2, Text.data(), Len(Text), nullptr, 0, nullptr,
            0, nullptr, nullptr, Context, nullptr, nullptr, NestedResult);
  }
  LookupAnswerRT(W.Answer.data(), Len(W.Answer));
}

TEST(ThreadStressTest, MergesAndTableChangesFromManyThreadsKeepTheirResults) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 150;
  ASSERT_EQ(ClearVarsRT(), msOk);
  std::atomic<int> Failures{0};
  std::vector<std::string> FirstFailure(kThreads);
  std::vector<std::thread> Threads;
  for (int T = 0; T < kThreads; ++T) {
    Threads.emplace_back([&, T] {
      const std::string Own = "own" + std::to_string(T);
      auto Fail = [&](const std::string& What) {
        if (Failures++ == 0 || FirstFailure[T].empty()) FirstFailure[T] = What;
      };
      for (int Round = 0; Round < kRounds; ++Round) {
        const std::string Value = std::to_string(T) + "." + std::to_string(Round);
        // Its own variable, which only this thread sets, and one that every thread sets.
        if (SetVarsRT(Own.data(), Len(Own), Value.data(), Len(Value)) != msOk) Fail("SetVarsRT");
        if (SetVarsRT("shared", 6, Value.data(), Len(Value)) != msOk) Fail("SetVarsRT shared");
        TWorker W;
        W.Answer = "ans" + Value;
        // The own variable was set by this thread alone; the answer is read before another
        // thread can give one; the shared value is whichever thread set it last.
        const std::string Text = "<<" + Own + ">>|<<missing>>|<<nested>>|" +
                                 std::string(Round % 7 * 1000, 'x') + "<<SHARED>>";
        const TMergeStatus Status = MergeRT(
            srcText, dstMemory, "<<", 2, ">>", 2, Text.data(), Len(Text), nullptr, 0, nullptr, 0,
            nullptr, nullptr, reinterpret_cast<TMergeContext>(&W), Progress, Lookup, Result);
        if (Status != msOk) Fail("MergeRT status " + std::to_string(Status));
        const std::string Prefix =
            Value + "|" + W.Answer + "|" + W.Answer + "|" + std::string(Round % 7 * 1000, 'x');
        if (W.Results != 1 || W.Result.compare(0, Prefix.size(), Prefix) != 0 ||
            W.Result.size() <= Prefix.size())
          Fail("result " + W.Result.substr(0, 80));
        if (W.Nested != "[" + W.Answer + "]") Fail("nested result " + W.Nested);
        if (W.ProgressFell || W.LastPercent != 100) Fail("progress");
        // A failure of this thread's own, which the others' calls meanwhile do not replace.
        if (SetVarsRT(nullptr, 1 + T, nullptr, 0) != msBadArgument) Fail("bad SetVarsRT");
        std::this_thread::yield();
        TMergeStatus Last = msOk;
        const std::string Message = LastMessage(&Last);
        if (Last != msBadArgument ||
            Message != "Invalid argument: Name is null but its length is " + std::to_string(1 + T))
          Fail("LastErrorRT " + std::to_string(Last) + " " + Message);
      }
    });
  }
  for (std::thread& Thread : Threads) Thread.join();
  for (int T = 0; T < kThreads; ++T) EXPECT_EQ(FirstFailure[T], "") << "thread " << T;
  EXPECT_EQ(Failures.load(), 0);
}

// What LastErrorRT hands a thread stays its own until that thread's next call, whatever the
// others call meanwhile; a thread that has only succeeded reads a success.
TEST(ThreadStressTest, LastErrorRTTellsEachThreadOfItsOwnCalls) {
  std::barrier Step(2);
  const char* KeptMessage = nullptr;
  TMergeStatus BeforeAnyCall = msBadArgument, AfterOthers = msOk;
  std::string AfterOthersMessage, KeptText;
  std::thread Failing([&] {
    ASSERT_EQ(MergeRT(7, dstMemory, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                      nullptr, nullptr, 0, nullptr, nullptr, nullptr),
              msBadArgument);
    int32_t Length = 0;
    LastErrorRT(&KeptMessage, &Length);
    Step.arrive_and_wait();  // the other thread calls now
    Step.arrive_and_wait();
    AfterOthersMessage = LastMessage(&AfterOthers);
    KeptText = KeptMessage;
  });
  std::thread Succeeding([&] {
    Step.arrive_and_wait();
    BeforeAnyCall = LastErrorRT(nullptr, nullptr);
    EXPECT_EQ(LastMessage(), "");
    EXPECT_EQ(SetVarsRT("a", 1, "b", 1), msOk);
    EXPECT_EQ(SetVarsRT(nullptr, 3, nullptr, 0), msBadArgument);
    EXPECT_EQ(ClearVarsRT(), msOk);
    Step.arrive_and_wait();
  });
  Failing.join();
  Succeeding.join();
  EXPECT_EQ(BeforeAnyCall, msOk);
  EXPECT_EQ(AfterOthers, msBadArgument);
  EXPECT_EQ(AfterOthersMessage, "Invalid argument: SourceKind is 7, not 0, 1 or 2");
  EXPECT_EQ(KeptText, AfterOthersMessage);
}

// A request to stop from a thread that is not merging does nothing and does not wait for the
// lock that the other thread's merge holds: that merge, kept in its callback until the request
// has returned, ends as it would have.
TEST(ThreadStressTest, AbortMergeRTFromAnotherThreadStopsNothing) {
  struct THost {
    std::atomic<bool> Merging{false};
    std::atomic<bool> Asked{false};
    bool SawAsked = false;
    static void QX_CALL Progress(TMergeContext Context, int32_t) {
      auto& Host = *reinterpret_cast<THost*>(Context);
      if (Host.Merging.exchange(true)) return;
      // Bounded, so that a request that waits for this merge fails the test instead of hanging.
      const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!Host.Asked && std::chrono::steady_clock::now() < Until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      Host.SawAsked = Host.Asked;
    }
  };
  THost Host;
  TMergeStatus Status = msAborted;
  std::thread Merging([&] {
    Status = MergeRT(srcText, dstMemory, "<<", 2, ">>", 2, "a<<b>>c", 7, nullptr, 0, nullptr, 0,
                     nullptr, nullptr, reinterpret_cast<TMergeContext>(&Host), THost::Progress,
                     nullptr, nullptr);
  });
  while (!Host.Merging) std::this_thread::yield();
  AbortMergeRT("from elsewhere", 14);
  Host.Asked = true;
  Merging.join();
  EXPECT_TRUE(Host.SawAsked);
  EXPECT_EQ(Status, msOk);
}

// A process that ends while another thread is merging: the library's state outlives the end of
// the process's own code for as long as that merge uses it, so the process ends cleanly.
TEST(ModuleExitTest, ProcessEndsCleanlyWhileAnotherThreadMerges) {
  if (std::getenv("QX_EMULATOR"))
    GTEST_SKIP() << "a threadsafe death test starts the program again, which qemu-user cannot "
                    "do without the emulator before it";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static std::string Text;
        for (int I = 0; I < 1 << 20; ++I) Text += "x<<ab>>y";
        static std::atomic<bool> Started{false};
        struct THost {
          static void QX_CALL Progress(TMergeContext, int32_t) { Started = true; }
          static void QX_CALL Lookup(TMergeContext, const char* Name, int32_t NameLen) {
            LookupAnswerRT(Name, NameLen);
          }
        };
        std::thread([] {
          MergeRT(srcText, dstMemory, "<<", 2, ">>", 2, Text.data(), Len(Text), nullptr, 0,
                  nullptr, 0, nullptr, nullptr, 0, THost::Progress, THost::Lookup, nullptr);
        }).detach();
        while (!Started) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

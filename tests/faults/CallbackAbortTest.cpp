// Callbacks that stop the merge, by AbortMergeRT or by throwing, at each of their calls in
// turn: the merge fails with msAborted and the host's message, the output keeps exactly what
// was merged before that call, a file output is closed, and the next merge runs as usual.
#include <gtest/gtest.h>

#include <optional>

#include "FaultHost.h"

namespace qelsorbx::faults {
namespace {

// Plain texts and fields, one plain text longer than the 64 KiB an output file is written in.
const std::string kPlain[] = {"ab", std::string(70000, 'c'), "ef", "gh"};
const std::string kValues[] = {"1", "?", "1"};
const std::string kText = kPlain[0] + "<<a>>" + kPlain[1] + "<<zz>>" + kPlain[2] + "<<A>>" + kPlain[3];

// What the output holds when the merge stops at a callback made after Fields fields and, with
// Tail, the text after the last of them.
std::string MergedUpTo(size_t Fields, bool Tail) {
  std::string Merged;
  for (size_t I = 0; I < Fields; ++I) Merged += kPlain[I] + kValues[I];
  return Tail ? Merged + kPlain[3] : Merged;
}

const char* NameOf(TCallback Callback) {
  switch (Callback) {
    case TCallback::Progress: return "progress";
    case TCallback::Lookup: return "lookup";
    case TCallback::Result: break;
  }
  return "result";
}

// Progress call K comes before the search for field K; the last one follows the tail. The one
// lookup is for the second field, after its plain text.
std::string ExpectedOutput(TCallback Callback, size_t Call) {
  if (Callback == TCallback::Lookup) return MergedUpTo(1, false) + kPlain[1];
  return Call <= 3 ? MergedUpTo(Call, false) : MergedUpTo(3, true);
}

class CallbackAbortTest : public ::testing::TestWithParam<TMergeTargetKind> {
 protected:
  void SetUp() override {
    ASSERT_EQ(ClearVarsRT(), msOk);
    SetVar("a", "1");
  }

  TOutcome Run(TFaultHost& Host, TFaultStream& Out) {
    TMergeArgs Args;
    Args.Target = GetParam();
    Args.Text = kText;
    Args.TargetFile = OutputFile;
    Args.TargetStream = Out.Interface();
    return Merge(Args, Host);
  }

  std::string OutputOf(const TFaultHost& Host, const TFaultStream& Out) const {
    switch (GetParam()) {
      case dstMemory: return Host.Result;
      case dstFile: return ReadFile(OutputFile);
      default: return Out.Content();
    }
  }

  TScratch Scratch;
  const std::string OutputFile = Scratch.Path("out.txt");
};

TEST_P(CallbackAbortTest, StopsAtEveryCallOfEveryCallback) {
  const int Descriptors = OpenDescriptors();
  TFaultHost Clean;
  TFaultStream CleanOut;
  ASSERT_EQ(Run(Clean, CleanOut).Status, msOk);
  ASSERT_EQ(OutputOf(Clean, CleanOut), MergedUpTo(3, true));
  ASSERT_EQ(Clean.Progress.size(), 5u);
  ASSERT_EQ(Clean.Names.size(), 1u);
  const std::pair<TCallback, size_t> Callbacks[] = {
      {TCallback::Progress, Clean.Progress.size()},
      {TCallback::Lookup, Clean.Names.size()},
      {TCallback::Result, Clean.Results},
  };

  for (const auto& [Callback, Calls] : Callbacks) {
    for (size_t Call = 0; Call < Calls; ++Call) {
      for (const TAbortStyle Style : {TAbortStyle::AbortMergeRT, TAbortStyle::Throw}) {
        const std::string Message = std::string(Style == TAbortStyle::Throw ? "thrown in " : "stop in ") +
                                    NameOf(Callback) + " " + std::to_string(Call);
        SCOPED_TRACE(Message);
        TFaultHost Host;
        Host.AbortIn = Callback;
        Host.AbortOnCall = static_cast<unsigned>(Call);
        Host.Style = Style;
        Host.AbortMessage = Message;
        TFaultStream Out;
        const TOutcome Outcome = Run(Host, Out);
        EXPECT_EQ(Outcome.Status, msAborted);
        EXPECT_EQ(Outcome.Message, Message);
        if (GetParam() == dstMemory) {
          EXPECT_EQ(Host.Results, Callback == TCallback::Result ? 1u : 0u);
        } else {
          EXPECT_EQ(OutputOf(Host, Out), ExpectedOutput(Callback, Call));
        }
        if (GetParam() == dstFile) {
          EXPECT_TRUE(Unlocked(OutputFile));
        }
        EXPECT_EQ(OpenDescriptors(), Descriptors);

        TFaultHost Next;
        TFaultStream NextOut;
        EXPECT_EQ(Run(Next, NextOut).Status, msOk);
        EXPECT_EQ(OutputOf(Next, NextOut), MergedUpTo(3, true));
      }
    }
  }
}

// A merge that a callback runs is a merge of its own: a request to stop belongs to the merge
// whose callback made it, whichever of the two makes it, and whichever callback runs the inner
// merge.
TEST(NestedMergeAbortTest, EachMergeHearsOnlyItsOwnRequest) {
  struct TCase {
    bool OuterAborts;
    bool InnerAborts;
  };
  const TCase Cases[] = {{true, false}, {false, true}, {true, true}};
  const TCallback Runners[] = {TCallback::Progress, TCallback::Lookup, TCallback::Result};
  for (const TCallback Runner : Runners) {
    for (const TCase& Case : Cases) {
      SCOPED_TRACE(std::string(NameOf(Runner)) + (Case.OuterAborts ? " outer" : "") +
                   (Case.InnerAborts ? " inner" : ""));
      ASSERT_EQ(ClearVarsRT(), msOk);
      SetVar("a", "1");
      TFaultHost Outer;
      if (Case.OuterAborts) {
        Outer.AbortIn = Runner;
        Outer.AbortMessage = "outer";
      }
      TFaultHost Inner;
      if (Case.InnerAborts) {
        Inner.AbortIn = TCallback::Lookup;
        Inner.AbortMessage = "inner";
      }
      std::optional<TOutcome> InnerOutcome;
      Outer.Then = [&](TCallback Callback) {
        if (Callback != Runner || InnerOutcome) return;
        TMergeArgs Args;
        Args.Text = "x<<a>>y<<b>>z";
        InnerOutcome = Merge(Args, Inner);
      };
      TMergeArgs Args;
      Args.Text = "p<<b>>q<<a>>r";
      const TOutcome Outcome = Merge(Args, Outer);

      ASSERT_TRUE(InnerOutcome);
      EXPECT_EQ(InnerOutcome->Status, Case.InnerAborts ? msAborted : msOk);
      EXPECT_EQ(InnerOutcome->Message, Case.InnerAborts ? "inner" : "");
      EXPECT_EQ(Inner.Results, Case.InnerAborts ? 0u : 1u);
      if (!Case.InnerAborts) {
        EXPECT_EQ(Inner.Result, "x1y?z");
      }
      EXPECT_EQ(Outcome.Status, Case.OuterAborts ? msAborted : msOk);
      EXPECT_EQ(Outcome.Message, Case.OuterAborts ? "outer" : "");
      // Stopped at its first progress report or its one lookup, the outer merge hands over no
      // result; stopped at the result, it has handed it over already.
      const bool Completes = !Case.OuterAborts || Runner == TCallback::Result;
      EXPECT_EQ(Outer.Results, Completes ? 1u : 0u);
      if (Completes) {
        EXPECT_EQ(Outer.Result, "p?q1r");
      }
    }
  }
}

std::string TargetName(const ::testing::TestParamInfo<TMergeTargetKind>& Target) {
  return Target.param == dstMemory ? "memory" : Target.param == dstFile ? "file" : "stream";
}

INSTANTIATE_TEST_SUITE_P(Targets, CallbackAbortTest,
                         ::testing::Values(TMergeTargetKind{dstMemory}, TMergeTargetKind{dstFile},
                                           TMergeTargetKind{dstStream}),
                         TargetName);

}  // namespace
}  // namespace qelsorbx::faults

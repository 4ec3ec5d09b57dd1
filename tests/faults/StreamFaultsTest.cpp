// Host streams that fail at each of their calls in turn, with each way a call can fail, or ask
// there that the merge stop: every merge fails with the stream's status and message (msAborted
// and the host's message for the request), keeps in its output a prefix of the merged
// text, closes what it opened and leaves the host's streams usable where they stand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "FaultHost.h"

namespace qelsorbx::faults {
namespace {

constexpr TStreamFault kFaults[] = {TStreamFault::ReadShort,    TStreamFault::ReadNegative,
                                    TStreamFault::WriteShort,   TStreamFault::WriteNegative,
                                    TStreamFault::SeekNegative, TStreamFault::Abort};
constexpr char kOld[] = "old";

// Fields between runs of plain text, about 160 KB in all: the host streams are read and
// written in several pieces of 64 KiB.
struct TTemplate {
  std::string Text;
  std::string Merged;
  TTemplate() {
    const std::string Value(50, '1');
    for (int I = 0; I < 40; ++I) {
      const std::string Plain(4000, static_cast<char>('a' + I % 26));
      Text += Plain;
      Merged += Plain;
      if (I % 2 == 0) {
        Text += "<<v>>";
        Merged += Value;
      } else {
        Text += "<<ask" + std::to_string(I) + ">>";
        Merged += "?";
      }
    }
    Text += "end";
    Merged += "end";
  }
};

struct TStreamCase {
  const char* What;
  TMergeSourceKind Source;
  TMergeTargetKind Target;
  bool FaultInput;
  bool FaultOutput;
  bool Unseekable = false;  // the input stream has no Seek
};

const TStreamCase kCases[] = {
    {"stream to memory", srcStream, dstMemory, true, false},
    {"stream to file", srcStream, dstFile, true, false},
    {"stream to stream", srcStream, dstStream, true, true},
    {"text to stream", srcText, dstStream, false, true},
    {"file to stream", srcFile, dstStream, false, true},
    {"unseekable stream to memory", srcStream, dstMemory, true, false, true},
    {"unseekable stream to stream", srcStream, dstStream, true, true, true},
};

class StreamFaultsTest : public ::testing::TestWithParam<TStreamCase> {
 protected:
  void SetUp() override {
    ASSERT_EQ(ClearVarsRT(), msOk);
    SetVar("v", std::string(50, '1'));
    WriteFile(InputFile, Template.Text);
  }

  struct TRun {
    TOutcome Outcome;
    TFaultHost Host;
    TFaultStream In;
    TFaultStream Out;
    std::string Output;  // what the output received
    bool Failed = false;
  };

  // Runs the merge; the fault, if any, at call Call of the input (OnInput) or output stream.
  TRun Run(std::optional<TStreamFault> Fault = {}, bool OnInput = true, size_t Call = 0) {
    const TStreamCase& Case = GetParam();
    TRun Run{{}, {}, TFaultStream(kOld + Template.Text, 3), TFaultStream(kOld, 3), {}, false};
    if (Case.Unseekable) Run.In.DropSeek();
    TFaultStream& Faulted = OnInput ? Run.In : Run.Out;
    if (Fault) Faulted.FailAt(Call, *Fault);
    TMergeArgs Args;
    Args.Source = Case.Source;
    Args.Target = Case.Target;
    Args.Text = Template.Text;
    Args.SourceFile = InputFile;
    Args.TargetFile = OutputFile;
    Args.SourceStream = Run.In.Interface();
    Args.TargetStream = Run.Out.Interface();
    Run.Outcome = Merge(Args, Run.Host);
    Run.Failed = Faulted.Failed();
    switch (Case.Target) {
      case dstMemory: Run.Output = Run.Host.Result; break;
      case dstFile: Run.Output = ReadFile(OutputFile); break;
      default: Run.Output = Run.Out.Content().substr(3); break;
    }
    return Run;
  }

  void ExpectFailedCleanly(const TRun& Run, bool OnInput, TStreamFault Fault) {
    if (Fault == TStreamFault::Abort) {
      EXPECT_EQ(Run.Outcome.Status, msAborted);
      EXPECT_EQ(Run.Outcome.Message, kStreamAbortMessage);
    } else if (OnInput) {
      EXPECT_EQ(Run.Outcome.Status, msStreamRead);
      EXPECT_EQ(Run.Outcome.Message, "Stream read error");
    } else {
      EXPECT_EQ(Run.Outcome.Status, msStreamWrite);
      EXPECT_EQ(Run.Outcome.Message, "Stream write error");
    }
    EXPECT_EQ(Run.Host.Results, 0u);
    EXPECT_EQ(Run.Output, Template.Merged.substr(0, Run.Output.size()));
    if (GetParam().Target == dstFile) {
      EXPECT_TRUE(Unlocked(OutputFile));
    }
    EXPECT_EQ(OpenDescriptors(), Descriptors);
    // Neither stream was rewound or truncated; each stands inside what it holds.
    for (const TFaultStream* Stream : {&Run.In, &Run.Out}) {
      EXPECT_EQ(Stream->Content().substr(0, 3), kOld);
      EXPECT_GE(Stream->Position(), 3);
      EXPECT_LE(Stream->Position(), static_cast<int64_t>(Stream->Content().size()));
    }
    EXPECT_EQ(Run.Out.Position(), static_cast<int64_t>(Run.Out.Content().size()));
  }

  TScratch Scratch;
  const std::string InputFile = Scratch.Path("in.txt");
  const std::string OutputFile = Scratch.Path("out.txt");
  const TTemplate Template;
  int Descriptors = OpenDescriptors();
};

TEST_P(StreamFaultsTest, EveryFailingCallFailsTheMergeCleanly) {
  const TStreamCase& Case = GetParam();
  const TRun Clean = Run();
  ASSERT_EQ(Clean.Outcome.Status, msOk) << Clean.Outcome.Message;
  ASSERT_EQ(Clean.Output, Template.Merged);

  size_t Faults = 0;
  for (const bool OnInput : {true, false}) {
    if (OnInput ? !Case.FaultInput : !Case.FaultOutput) continue;
    const std::vector<TOp>& Calls = (OnInput ? Clean.In : Clean.Out).Calls();
    ASSERT_FALSE(Calls.empty());
    for (size_t Call = 0; Call < Calls.size(); ++Call) {
      for (const TStreamFault Fault : kFaults) {
        if (!Fits(Fault, Calls[Call])) continue;
        // A short read is how a stream that cannot seek ends.
        if (Case.Unseekable && OnInput && Fault == TStreamFault::ReadShort) continue;
        SCOPED_TRACE(std::string(OnInput ? "input" : "output") + " call " + std::to_string(Call) +
                     ": " + NameOf(Fault));
        const TRun Failing = Run(Fault, OnInput, Call);
        ASSERT_TRUE(Failing.Failed);
        ExpectFailedCleanly(Failing, OnInput, Fault);
        ++Faults;
      }
    }
  }
  RecordProperty("faults", static_cast<int>(Faults));
}

// Streams whose answers are fixed; the seekable one stands at 10 of 100 bytes.
struct TLiar {
  static int32_t QX_CALL ReadNothing(void*, void*, int32_t) { return 0; }
  static int32_t QX_CALL ReadTooMuch(void*, void* Buffer, int32_t Count) {
    std::memset(Buffer, 'r', static_cast<size_t>(Count));
    return Count + 1;
  }
  static int64_t QX_CALL Honest(void*, int64_t Offset, int32_t Origin) {
    return Origin == 2 ? 100 : Origin == 0 ? Offset : 10;
  }
};

std::string CaseName(const ::testing::TestParamInfo<TStreamCase>& Case) {
  std::string Name = Case.param.What;
  for (char& C : Name)
    if (C == ' ') C = '_';
  return Name;
}

// Host input streams that misreport: a Read that gives fewer bytes than the stream says it has,
// or more than it was asked for, whether the stream can seek or not. The merge fails as for any
// read the stream cannot serve, rather than end as a success.
TEST(StreamFaultsTest, StreamsThatMisreportFailTheRead) {
  const TMergeStream Cases[] = {
      {nullptr, TLiar::ReadNothing, nullptr, TLiar::Honest},
      {nullptr, TLiar::ReadTooMuch, nullptr, TLiar::Honest},
      {nullptr, TLiar::ReadTooMuch, nullptr, nullptr},
  };
  for (size_t Case = 0; Case < std::size(Cases); ++Case) {
    SCOPED_TRACE(Case);
    TMergeStream In = Cases[Case];
    TFaultHost Host;
    TMergeArgs Args;
    Args.Source = srcStream;
    Args.SourceStream = &In;
    const TOutcome Outcome = Merge(Args, Host);
    EXPECT_EQ(Outcome.Status, msStreamRead);
    EXPECT_EQ(Outcome.Message, "Stream read error");
    EXPECT_EQ(Host.Results, 0u);
  }
}

// A stream standing past its end, as a file or memory stream seeked beyond its size does, has
// nothing left to merge: the rest is empty, which is no failure. A stream that can seek is not
// read and is left where it stood.
TEST(StreamFaultsTest, StreamPastItsEndMergesNothing) {
  for (const bool Seekable : {true, false}) {
    SCOPED_TRACE(Seekable ? "seekable" : "without Seek");
    TFaultStream In("hello", 8);
    if (!Seekable) In.DropSeek();
    TFaultHost Host;
    TMergeArgs Args;
    Args.Source = srcStream;
    Args.SourceStream = In.Interface();
    const TOutcome Outcome = Merge(Args, Host);
    EXPECT_EQ(Outcome.Status, msOk) << Outcome.Message;
    EXPECT_EQ(Host.Results, 1u);
    EXPECT_EQ(Host.Result, "");
    EXPECT_EQ(Host.Progress, (std::vector<int32_t>{100}));
    EXPECT_EQ(In.Position(), 8);
    if (Seekable) {
      EXPECT_EQ(std::count(In.Calls().begin(), In.Calls().end(), TOp::Read), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Endpoints, StreamFaultsTest, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
}  // namespace qelsorbx::faults

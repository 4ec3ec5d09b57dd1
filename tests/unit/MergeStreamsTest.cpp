/*
 * Merges small templates in memory and checks the output, the names the host is asked for and the
 * percentages it is told. The fixture joins one variable table and one recording host in the
 * callbacks that MergeStreams receives, so a field goes to the table first and to the host when
 * the table lacks it. Both outlast a single merge, so variables, answers and records carry over
 * between merges within a test. The remaining tests take the abort request and the percentage
 * arithmetic on their own, without a merge.
 */
#include "merge/MergeStreams.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <stdexcept>
#include <vector>

#include "AsciiFold.h"
#include "HostCall.h"
#include "platform/Errors.h"
#include "streams/BufferedStream.h"
#include "streams/MemoryStream.h"

namespace qelsorbx {
namespace {

using namespace std::string_literals;

// A host that records what it is told and answers lookups from a map; a name it does not know
// gets no answer, so the previous one stands.
struct RecordingHost final : THostCallbacks {
  std::vector<int32_t> Percents;
  std::vector<std::string> Asked;
  std::map<std::string, std::string> Answers;
  // Lookup returns a view of this string, so it has to be a member: a local would be gone before
  // the caller could read the view.
  std::string Answer;
  bool ThrowOnLookup = false;

  void Progress(int32_t Percent) override { Percents.push_back(Percent); }
  std::string_view Lookup(const std::string& Name) override {
    EXPECT_EQ(Name.c_str()[Name.size()], '\0');
    // Recorded before the throw below, so a lookup that fails still counts as asked.
    Asked.push_back(Name);
    if (ThrowOnLookup) throw Exception(TFailure::Aborted, "host says no");
    const auto Found = Answers.find(Name);
    if (Found != Answers.end()) Answer = Found->second;
    return Answer;
  }
};

class MergeStreamsTest : public ::testing::Test {
 protected:
  // Declared before Vars, which is constructed from it; members are initialised in declaration
  // order.
  platform::TByteFoldComparer Comparer{AsciiFold()};
  TQelSorbentixVars Vars{Comparer};
  RecordingHost Recorder;

  void SetUp() override {
    Vars.SetVar("a", "1");
    Vars.SetVar("b", "22");
  }

  TMergeHost Host() {
    TMergeHost Host;
    Host.Callbacks = &Recorder;
    Host.Vars = &Vars;
    return Host;
  }

  std::string Merge(const std::string& Template, const std::string& Start = "<<",
                    const std::string& End = ">>", int64_t From = 0) {
    TMemoryStream Input(Template);
    Input.SetPosition(From);
    TMemoryStream Output;
    MergeStreams(Input, Output, Start, End, Host());
    // Checked on each merge made through this helper: the input must end up fully consumed, even
    // with no field in it or an unfinished one.
    EXPECT_EQ(Input.Position(), Input.Size());
    return std::string(Output.Content());
  }
};

struct MergeCase {
  std::string Template;
  std::string Expected;
  std::vector<std::string> Asked;
};

TEST_F(MergeStreamsTest, TemplatesMergeAsFieldsSay) {
  // Each name the cases below send to the host has an answer here, so no case can pass on one left
  // over from an earlier case. The s suffix keeps the zero byte in the name, where a plain literal
  // would stop.
  Recorder.Answers = {{"c", "?"}, {"a<<b", "?"}, {"", "?"}, {"\0a"s, "Z"}};
  const std::vector<MergeCase> Cases = {
      {"no fields here", "no fields here", {}},
      {"", "", {}},
      {"<<a>>", "1", {}},
      {"x<<a>><<b>>y", "x122y", {}},
      {"<<A>>", "1", {}},
      {"<<c>>", "?", {"c"}},
      {"<<c>> <<c>>", "? ?", {"c", "c"}},
      {"x <<a", "x a", {}},
      {"x <<", "x ", {}},
      {"a>>b", "a>>b", {}},
      {"<<a<<b>>", "?", {"a<<b"}},
      {"<<>>", "?", {""}},
      {"<<\0a>>\0"s, "Z\0"s, {"\0a"s}},
  };
  for (const auto& Case : Cases) {
    Recorder.Asked.clear();
    EXPECT_EQ(Merge(Case.Template), Case.Expected) << Case.Template;
    EXPECT_EQ(Recorder.Asked, Case.Asked) << Case.Template;
  }
}

TEST_F(MergeStreamsTest, SameDelimiterForStartAndEnd) {
  EXPECT_EQ(Merge("%a% and %b%", "%", "%"), "1 and 22");
}

TEST_F(MergeStreamsTest, ValuesAreNotMergedAgain) {
  Vars.SetVar("loop", "<<a>>");
  EXPECT_EQ(Merge("[<<loop>>]"), "[<<a>>]");
}

TEST_F(MergeStreamsTest, TableWinsOverHost) {
  Recorder.Answers = {{"a", "host"}};
  EXPECT_EQ(Merge("<<a>>"), "1");
  EXPECT_TRUE(Recorder.Asked.empty());
}

TEST_F(MergeStreamsTest, SilentHostLeavesPreviousAnswerOrNothing) {
  EXPECT_EQ(Merge("[<<x>>]"), "[]");
  // With x still unknown, its second field repeats Y. The answer outlives the merge too, which is
  // why the next one starts with Y rather than nothing.
  Recorder.Answers = {{"y", "Y"}};
  EXPECT_EQ(Merge("[<<x>>|<<y>>|<<x>>]"), "[|Y|Y]");
  EXPECT_EQ(Merge("[<<x>>]"), "[Y]");
}

TEST_F(MergeStreamsTest, ProgressCountsConsumedInputBeforeEachSearch) {
  Vars.SetVar("name", "Ann");
  EXPECT_EQ(Merge("Dear <<name>>,"), "Dear Ann,");
  // The template has 14 bytes and the field ends after 13, so the second search reports 13/14,
  // which is 92.86 and rounds to 93.
  EXPECT_EQ(Recorder.Percents, (std::vector<int32_t>{0, 93, 100}));
  Recorder.Percents.clear();
  Merge("no fields here");
  EXPECT_EQ(Recorder.Percents, (std::vector<int32_t>{0, 100}));
  Recorder.Percents.clear();
  Merge("");
  // Nothing to consume counts as complete: there is no 0 first, and no division by a zero total.
  EXPECT_EQ(Recorder.Percents, (std::vector<int32_t>{100}));
}

TEST_F(MergeStreamsTest, InputFromItsPositionOn) {
  EXPECT_EQ(Merge("skip<<a>>x", "<<", ">>", 4), "1x");
  // Progress is measured over the 6 bytes from the start position, not all 10: the field ends 5
  // bytes in, and 5/6 gives 83.
  EXPECT_EQ(Recorder.Percents, (std::vector<int32_t>{0, 83, 100}));
}

TEST_F(MergeStreamsTest, HostExceptionAbortsWithItsTextAndKeepsOutput) {
  Recorder.ThrowOnLookup = true;
  TMemoryStream Input("kept<<c>>lost"s);
  TMemoryStream Output;
  try {
    MergeStreams(Input, Output, "<<", ">>", Host());
    FAIL() << "no failure";
  } catch (const Exception& Failure) {
    EXPECT_EQ(Failure.Failure(), TFailure::Aborted);
    EXPECT_EQ(Failure.Message(), "host says no");
  }
  EXPECT_EQ(Output.Content(), "kept");
}

// A raw output that takes nothing.
class RefusingRaw final : public TRawStream {
 public:
  int64_t Read(void*, int32_t) override { return -1; }
  int64_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t, TSeekOrigin) override { return -1; }
};

TEST_F(MergeStreamsTest, OutputFailureComesBeforeTheFinalProgress) {
  TMemoryStream Input("x<<a>>y"s);
  // The writer buffers these few bytes, so the refusal shows up when they are flushed. That has to
  // happen inside MergeStreams, before 100 is reported, or the host would hear of success first.
  TBufferedWriter Output(std::make_unique<RefusingRaw>());
  EXPECT_THROW(MergeStreams(Input, Output, "<<", ">>", Host()), Exception);
  EXPECT_EQ(Recorder.Percents, (std::vector<int32_t>{0, 86}));
}

TEST(HostCallTest, HostFailureReplacesAPendingAbortRequest) {
  TAbortRequest Abort;
  Abort.BeginMerge();
  try {
    CallHost(Abort, [&] {
      Abort.Request("stop");
      throw std::runtime_error("thrown");
    });
  } catch (const Exception& Failure) {
    EXPECT_EQ(Failure.Message(), "thrown");
  }
  // The pending "stop" must be gone along with the failure that replaced it, otherwise this check
  // would throw it.
  EXPECT_NO_THROW(Abort.Check());
  Abort.EndMerge();
}

TEST(ProgressPercentTest, RoundsHalvesToEven) {
  // Exact halves go to the even neighbour: 1/40 is 2.5 and gives 2, while 7/200 is 3.5 and gives
  // 4. The last pair needs more than 32 bits.
  const std::vector<std::tuple<int64_t, int64_t, int32_t>> Cases = {
      {0, 14, 0}, {13, 14, 93}, {1, 40, 2}, {7, 200, 4}, {1, 8, 12}, {3, 8, 38}, {5, 5, 100},
      {23, 40, 58}, {109, 200, 54}, {59, 200, 30},
      {int64_t{3} << 32, int64_t{4} << 32, 75}};
  for (const auto& [Consumed, Total, Percent] : Cases)
    EXPECT_EQ(ProgressPercent(Consumed, Total), Percent) << Consumed << "/" << Total;
}

// Every Consumed below the next change has the percent it changed to, and the change itself has
// a higher one.
TEST(ProgressPercentTest, NextChangeIsWhereThePercentFirstMoves) {
  std::vector<int64_t> Totals;
  for (int64_t Total = 1; Total <= 450; ++Total) Totals.push_back(Total);
  std::mt19937_64 Random(7);
  // The shift keeps totals below 2^56, so a hundred times a total still fits in int64_t.
  for (int I = 0; I < 200; ++I) Totals.push_back(static_cast<int64_t>(Random() >> 8));
  for (const int64_t Total : Totals) {
    int64_t Consumed = 0;
    while (Consumed <= Total) {
      const int32_t Percent = ProgressPercent(Consumed, Total);
      // For a total of 200 and percent 0 this is 2, since 1/200 is 0.5 and rounds down to 0.
      const int64_t Next = NextPercentChange(Percent, Total);
      ASSERT_GT(Next, Consumed) << Total;
      // No higher percent exists, so the checks below no longer apply. Rounding can bring this
      // about before the end, as with 199 of 200.
      if (Percent == 100) break;
      ASSERT_EQ(ProgressPercent(Next - 1, Total), Percent) << Next << "/" << Total;
      ASSERT_GT(ProgressPercent(Next, Total), Percent) << Next << "/" << Total;
      Consumed = Next;
    }
  }
}

}  // namespace
}  // namespace qelsorbx

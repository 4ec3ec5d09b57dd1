// The engine, driven through MergeRT, against the plain model on seeded random templates:
// output bytes, progress values and the names asked must agree exactly. Each case is rebuilt
// from its seed, which a failure reports.
#include <gtest/gtest.h>

#include "RandomCases.h"

namespace qelsorbx::model {
namespace {

TEST(MergeDifferentialTest, EngineAgreesWithModelOnRandomTemplates) {
  int Failures = 0;
  for (int I = 0; I < kCases && Failures < 5; ++I) {
    const uint64_t Seed = kFirstSeed + static_cast<uint64_t>(I);
    const TCase Case = TGenerator(Seed).Make();
    for (const TRunKind Kind : kRunKinds) {
      const TRecord Got = RunEngine(Case, Kind.Source, Kind.Stand);
      const MergeModelResult Want = Expected(Case, Kind);
      if (Agrees(Got, Want)) continue;
      ++Failures;
      ADD_FAILURE() << "seed " << Seed << RunName(Kind) << ": status " << Got.Status
                    << ", results " << Got.ResultCalls << ", stream at its end "
                    << Got.StreamAtEnd << "; start \"" << Escaped(Case.Input.StartDelim)
                    << "\", end \"" << Escaped(Case.Input.EndDelim) << "\", template \""
                    << Escaped(Case.Input.Template) << "\"\n  output " << Escaped(Got.Seen.Output)
                    << "\n  model  " << Escaped(Want.Output) << "\n  progress "
                    << Got.Seen.Progress.size() << " values (model " << Want.Progress.size()
                    << "), asked " << Got.Seen.Asked.size() << " (model " << Want.Asked.size()
                    << ")";
    }
  }
}

// The model's own footing: its rounding and the example merge.
TEST(MergeDifferentialTest, ModelRoundsHalvesToEven) {
  EXPECT_EQ(ModelPercent(5, 200), 2);   // 2.5
  EXPECT_EQ(ModelPercent(7, 200), 4);   // 3.5
  EXPECT_EQ(ModelPercent(13, 14), 93);  // 92.86
  EXPECT_EQ(ModelPercent(1, 3), 33);
  EXPECT_EQ(ModelPercent(20, 32), 62);  // 62.5
}

TEST(MergeDifferentialTest, ModelMergesTheExample) {
  ModelInput In;
  In.Template = "Dear <<name>>, <<x>> <<y>> x <<a";
  In.StartDelim = "<<";
  In.EndDelim = ">>";
  In.Vars = {{"Name", "A"}, {"NAME", "Ann"}};
  In.Host = [](const std::string& Name) -> std::optional<std::string> {
    if (Name == "x") return "?";
    return std::nullopt;
  };
  const MergeModelResult Got = RunModel(In);
  EXPECT_EQ(Got.Output, "Dear Ann, ? ? x a");
  EXPECT_EQ(Got.Asked, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(Got.Progress, (std::vector<int32_t>{0, 41, 62, 81, 100}));
}

}  // namespace
}  // namespace qelsorbx::model

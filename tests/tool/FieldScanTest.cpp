#include "FieldScan.h"

#include <gtest/gtest.h>

namespace qxtool {
namespace {

// The map of Text fed in pieces of every size, so that delimiters, names and characters are cut
// at every place: each must give the map of the whole.
TFieldMap Scanned(const std::string& Text, const std::string& Start, const std::string& End, bool Trim = false) {
  TFieldScanner Whole(Start, End, Trim);
  Whole.Feed(Text);
  Whole.Finish();
  for (size_t Piece = 1; Piece < Text.size(); ++Piece) {
    TFieldScanner Cut(Start, End, Trim);
    for (size_t At = 0; At < Text.size(); At += Piece) Cut.Feed(std::string_view(Text).substr(At, Piece));
    EXPECT_EQ(Cut.Map().Fields, Whole.Map().Fields) << Piece;
    EXPECT_EQ(Cut.Map().FirstPlaces, Whole.Map().FirstPlaces) << Piece;
    EXPECT_EQ(Cut.Map().SuspiciousCount, Whole.Map().SuspiciousCount) << Piece;
  }
  return Whole.Map();
}

TEST(FieldScanner, PlacesEachNameWhereItFirstStands) {
  const TFieldMap Map = Scanned("ab <<x>>\n\xC3\xA9\xC3\xA9<<y>> <<x>>\r\n<<<z>>>> <<a>>b>>", "<<", ">>");
  EXPECT_EQ(Map.Fields, 5u);
  const struct {
    std::string Name;
    std::optional<TPlace> At;
  } Cases[] = {{"x", TPlace{1, 4}}, {"y", TPlace{2, 3}}, {"<z", TPlace{3, 1}}, {"a", TPlace{3, 10}},
               {"X", std::nullopt}, {"z", std::nullopt}};
  for (const auto& Case : Cases) EXPECT_EQ(Map.PlaceOf(Case.Name), Case.At) << Case.Name;
  EXPECT_FALSE(Map.Foreign);
  // Columns count characters however long the line runs before the field.
  std::string Line;
  for (int I = 0; I < 300; ++I) Line += "\xC3\xA9\xE2\x82\xACx";
  EXPECT_EQ(Scanned("\n" + Line + "<<w>>", "<<", ">>").PlaceOf("w"), (TPlace{2, 901}));
}

TEST(FieldScanner, FollowsTheLibraryOnSharedAndLongDelimiters) {
  EXPECT_EQ(Scanned("%a% and %b%", "%", "%").Fields, 2u);
  const std::string Long(1500, '#');
  const TFieldMap Map = Scanned("x" + Long + "n" + Long + "\n" + Long + "m" + Long, Long, Long);
  EXPECT_EQ(Map.PlaceOf("m"), (TPlace{2, 1}));
  // An unfinished field ends the search, as it ends the library's merge.
  EXPECT_EQ(Scanned("<<a>> <<open <<b>>", "<<", ">>").Fields, 2u);
  EXPECT_EQ(Scanned("<<a>> <<open", "<<", ">>").Fields, 1u);
}

TEST(FieldScanner, TellsNamesThatSwallowedText) {
  const std::string Long(300, 'n');
  const struct {
    std::string Text;
    bool Trim;
    std::string Warning;  // of the first suspicious field
    TPlace At;
  } Cases[] = {
      {"listen <<PORT>;\nhost <<HOST>>;\n", false,
       "field name \"PORT>;\nhost <<HOST\" spans 2 lines and holds the start delimiter \"<<\"; is an end "
       "delimiter missing?",
       {1, 8}},
      {"a\n  <<one\ntwo\nthree>>", false, "field name \"one\ntwo\nthree\" spans 3 lines; is an end delimiter missing?",
       {2, 3}},
      {"<<" + Long + ">>", false,
       "field name \"nnnnnnnnnnnnnnnnnnnnnnnn...\" is 300 bytes long; is an end delimiter missing?", {1, 1}},
      {"<<\n  name\n>> <<a\nb>>", true, "field name \"a\nb\" spans 2 lines; is an end delimiter missing?", {3, 4}},
  };
  for (const auto& Case : Cases) {
    const TFieldMap Map = Scanned(Case.Text, "<<", ">>", Case.Trim);
    ASSERT_FALSE(Map.Suspicious.empty()) << Case.Text;
    EXPECT_EQ(Suspicion(Map.Suspicious.front(), "<<"), Case.Warning);
    EXPECT_EQ(Map.Suspicious.front().At, Case.At);
    EXPECT_EQ(Suspicion(FactsOf(Case.Text.substr(Case.Text.find("<<") + 2, Case.Text.find(">>") - Case.Text.find("<<") - 2), "<<", Case.Trim), "<<").empty(),
              Case.Trim) << Case.Text;
  }
  EXPECT_TRUE(Scanned("<<a b>> <<" + std::string(256, 'n') + ">>", "<<", ">>").Suspicious.empty());
}

TEST(FieldScanner, FindsFieldsOfOtherDelimitersUntilAFieldOfItsOwn) {
  const struct {
    std::string Text;
    std::string Start, End, Found;
    TPlace At;
  } Cases[] = {
      {"Hi\n  ${USER}, 50% off", "${", "}", "${USER}", {2, 3}},
      {"{{ name }} and %x%", "{{", "}}", "{{ name }}", {1, 1}},
      {"100% sure, %PATH% then", "%", "%", "%PATH%", {1, 12}},
      {"[[ok]]", "[[", "]]", "[[ok]]", {1, 1}},
  };
  for (const auto& Case : Cases) {
    const TFieldMap Map = Scanned(Case.Text, "<<", ">>");
    ASSERT_TRUE(Map.Foreign) << Case.Text;
    EXPECT_EQ(Map.Foreign->Start, Case.Start);
    EXPECT_EQ(Map.Foreign->End, Case.End);
    EXPECT_EQ(Map.Foreign->Text, Case.Found);
    EXPECT_EQ(Map.Foreign->At, Case.At);
  }
  for (const std::string Text : {"50% and 60%", "{{ }} ${} [[\n]]", "<<a>> {{b}}"})
    EXPECT_FALSE(Scanned(Text, "<<", ">>").Foreign) << Text;
}

// What the library holds of a pipe is the open field: it is told, however the reads fall, once it
// passes a bound, with the place of its start delimiter.
TEST(FieldScanner, TellsHowLongAFieldStandsOpen) {
  const struct {
    std::string Text;
    std::string Start, End;
    int64_t Limit;
    std::optional<TPlace> Refused;
  } Cases[] = {
      {"plain text, no field at all, however long it runs", "<<", ">>", 4, std::nullopt},
      {"<<short>> and <<also>> closed", "<<", ">>", 8, std::nullopt},
      {"ab<<a field far too long", "<<", ">>", 8, TPlace{1, 3}},
      {"<<a>>\nthen <<open and long", "<<", ">>", 8, TPlace{2, 6}},
      // The name runs to the first end delimiter, start delimiters inside it included.
      {"<<x<<y>>>> after", "<<", ">>", 8, std::nullopt},
      {"<<<<<<<<<<", "<<", ">>", 20, std::nullopt},
      // Open at most 9 bytes, up to the last '>': the bound counts the delimiters.
      {"x<<123456>>", "<<", ">>", 9, std::nullopt},
      {"{ab}{cd}{abcd", "{", "}", 4, TPlace{1, 9}},
      {"$((a) $((b)$((abcd", "$((", ")", 6, TPlace{1, 12}},
  };
  for (const auto& Case : Cases)
    for (size_t Piece = 1; Piece <= Case.Text.size(); ++Piece) {
      SCOPED_TRACE(Case.Text + " in pieces of " + std::to_string(Piece));
      TFieldScanner Scanner(Case.Start, Case.End, false);
      std::optional<TPlace> Refused;
      for (size_t At = 0; At < Case.Text.size() && !Refused; At += Piece) {
        Scanner.Feed(std::string_view(Case.Text).substr(At, Piece));
        if (Scanner.OpenBytes() > Case.Limit) Refused = Scanner.OpenPlace();
      }
      EXPECT_EQ(Refused, Case.Refused);
    }
}

}  // namespace
}  // namespace qxtool

#include "merge/FindDelimiter.h"

#include "merge/WindowSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <utility>

#include "streams/MemoryStream.h"

namespace qelsorbx {
namespace {

using namespace std::string_literals;

struct FindCase {
  const char* What;
  std::string Content;
  int64_t From;
  std::string Delimiter;
  bool Found;
  int64_t Position;  // afterwards
};

void PrintTo(const FindCase& Case, std::ostream* Out) { *Out << Case.What; }

// A stream of some other kind, which hands out views of at most three bytes: searched through
// TInputStream, with every occurrence of two or more bytes liable to span views.
class NarrowStream final : public TInputStream {
 public:
  explicit NarrowStream(std::string Content) : FInner(std::move(Content)) {}
  int64_t Position() override { return FInner.Position(); }
  void SetPosition(int64_t Position) override { FInner.SetPosition(Position); }
  int64_t Size() override { return FInner.Size(); }
  int64_t ReadView(const char*& Data, int64_t Count) override {
    return FInner.ReadView(Data, std::min<int64_t>(Count, 3));
  }

 private:
  TMemoryStream FInner;
};

class FindDelimiterTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindDelimiterTest, FindsFirstOccurrenceAndStandsAfterIt) {
  const FindCase& Case = GetParam();
  TMemoryStream Stream(Case.Content);
  Stream.SetPosition(Case.From);
  EXPECT_EQ(FindDelimiter(Stream, Case.Delimiter), Case.Found);
  EXPECT_EQ(Stream.Position(), Case.Position);
  NarrowStream Narrow(Case.Content);
  Narrow.SetPosition(Case.From);
  EXPECT_EQ(FindDelimiter(Narrow, Case.Delimiter), Case.Found);
  EXPECT_EQ(Narrow.Position(), Case.Position);
}

const std::string Long(1500, 'D');
const std::string Pad1023(1023, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, FindDelimiterTest,
    ::testing::Values(
        FindCase{"at the end", "abc", 3, "c", false, 3},
        FindCase{"beyond the end", "abc", 7, "c", false, 7},
        FindCase{"letter case counts", "xabx", 0, "AB", false, 4},
        FindCase{"at the start", "<<a", 0, "<<", true, 2},
        FindCase{"from the position on", "<<a<<", 1, "<<", true, 5},
        FindCase{"ending at the end", "ab>>", 0, ">>", true, 4},
        FindCase{"absent", "abcdef", 0, "xy", false, 6},
        FindCase{"split over the first two pieces", Pad1023 + "AB" + "tail", 0, "AB", true, 1025},
        FindCase{"split after an offset start", "q" + Pad1023 + "AB", 1, "AB", true, 1026},
        FindCase{"long delimiter split over pieces", std::string(1499, 'x') + Long + "y", 0, Long,
                 true, 2999},
        FindCase{"long delimiter absent", std::string(4000, 'D').replace(1400, 1, "x"), 1401,
                 std::string(2700, 'D'), false, 4000},
        FindCase{"first of two", "a;b;c", 0, ";", true, 2},
        FindCase{"empty delimiter", "abc", 1, "", false, 3},
        FindCase{"zero bytes are ordinary", "x\0ay"s, 0, "\0a"s, true, 3},
        FindCase{"no match in what precedes the data", "ab", 0, "\0a"s, false, 2},
        FindCase{"no match past the data", "ab", 0, "b\0"s, false, 2},
        FindCase{"no match past the data of a long stream", Pad1023 + "ab", 0, "b\0"s, false,
                 1025}),
    [](const auto& Info) {
      std::string Name = Info.param.What;
      for (char& C : Name)
        if (!isalnum(static_cast<unsigned char>(C))) C = '_';
      return Name;
    });

// Every start offset within two pieces around a boundary, so no split is missed.
TEST(FindDelimiterSplitTest, FindsDelimiterAtEveryOffsetAroundPieceBoundaries) {
  const std::string Delimiter = "<#>";
  for (size_t At = 1000; At < 2100; ++At) {
    std::string Content(2200, '#');
    Content.replace(At, Delimiter.size(), Delimiter);
    TMemoryStream Stream(Content);
    ASSERT_TRUE(FindDelimiter(Stream, Delimiter)) << At;
    ASSERT_EQ(Stream.Position(), static_cast<int64_t>(At + Delimiter.size())) << At;
  }
}

// The first bytes of a text are searched a block at a time and the rest otherwise: every place
// of an occurrence, and of a decoy holding only its first bytes, around and within that block.
TEST(SearchTest, AgreesWithFindAroundTheFirstBlock) {
  for (const std::string Wanted : {"<", "<<", "<#>"}) {
    const std::string Decoy = Wanted.substr(0, Wanted.size() == 1 ? 0 : Wanted.size() - 1);
    for (size_t Size = 0; Size <= 40; ++Size)
      for (size_t DecoyAt = 0; DecoyAt <= Size; ++DecoyAt)
        for (size_t At = 0; At <= Size; ++At) {
          std::string Text(Size, 'x');
          Text.replace(DecoyAt, Decoy.size(), Decoy);
          Text.replace(At, Wanted.size(), Wanted);
          Text.resize(Size);
          // Held in exactly its own bytes, so that the sanitizer sees a read past them.
          const std::unique_ptr<char[]> Exact(new char[Size]);
          std::copy(Text.begin(), Text.end(), Exact.get());
          ASSERT_EQ(search::Search({Exact.get(), Size}, Wanted), Text.find(Wanted))
              << Wanted << " in " << Text;
        }
  }
}

// What the scanner must find: the start delimiter, then the end delimiter from the name on.
TFieldAt PlainField(std::string_view Window, const std::string& Start, const std::string& End) {
  if (Start.empty() || End.empty()) return {};
  const size_t S = Window.find(Start);
  if (S == std::string_view::npos) return {};
  const size_t E = Window.find(End, S + Start.size());
  if (E == std::string_view::npos) return {};
  return {S, E};
}

TEST(FieldScannerTest, FindsTheFirstWholeFieldOfAWindow) {
  struct {
    std::string Window, Start, End;
    size_t FieldStart, FieldEnd;  // kNone: no field
  } const Cases[] = {
      {"ab<<name>>cd<<x>>", "<<", ">>", 2, 8},
      {">>x<<a>>", "<<", ">>", 3, 6},
      {"<<>>", "<<", ">>", 0, 2},
      {"$a$b$", "$", "$", 0, 2},
      {"<<<a>>>", "<<", ">>", 0, 4},
      // The end delimiter may begin inside the start delimiter's bytes only after them.
      {"<<>>>> and a block more of text", "<<>", ">>", 0, 3},
      {"x[[[name]]]", "[[[", "]]]", 1, 8},
      // Past the first block, and a name past the second.
      {std::string(40, '.') + "<<n>>", "<<", ">>", 40, 43},
      {"<<" + std::string(40, 'n') + ">>", "<<", ">>", 0, 42},
      {"no field", "<<", ">>", TFieldAt::kNone, 0},
      {"<<unfinished and long enough for a block", "<<", ">>", TFieldAt::kNone, 0},
      {"<<a>>", "", ">>", TFieldAt::kNone, 0},
      {"<<a>>", "<<", "", TFieldAt::kNone, 0},
  };
  for (const auto& Case : Cases) {
    const TFieldScanner Scanner(Case.Start, Case.End);
    const TFieldAt Field = Scanner.Find(Case.Window);
    EXPECT_EQ(Field.Start, Case.FieldStart) << Case.Window;
    if (Field.Found()) EXPECT_EQ(Field.End, Case.FieldEnd) << Case.Window;
  }
}

// Random windows over a small alphabet, at every length and offset around the blocks the
// scanner compares in line, with delimiters that share bytes and overlap themselves.
TEST(FieldScannerTest, AgreesWithAPlainSearchOnRandomWindows) {
  std::mt19937 Random(11);
  const std::pair<std::string, std::string> Delimiters[] = {
      {"<<", ">>"}, {"<<", "<<"}, {"{{", "}}}"}, {"<%=", "%>"}, {"$", "$"}, {"ab", "ba"}, {"aa", "a"},
      {"<<<<<<<<<<<<<<<<<<<", ">>>>>>>>>>>>>>>>>>>>"}};
  for (int Round = 0; Round < 40000; ++Round) {
    const auto& [Start, End] = Delimiters[Random() % std::size(Delimiters)];
    const std::string Alphabet = Start + End + "xy";
    std::string Text(Random() % 200, ' ');
    for (char& C : Text) C = Random() % 3 ? 'x' : Alphabet[Random() % Alphabet.size()];
    // Whole delimiters too, at any distance: long ones hardly ever arise from the bytes alone.
    for (const std::string* Delimiter : {&Start, &End})
      if (Random() % 2) Text.insert(Random() % (Text.size() + 1), *Delimiter);
    // A window exactly as long as the text, so that a read past it shows under ASan.
    const auto Exact = std::make_unique<char[]>(Text.size() + 1);
    std::copy(Text.begin(), Text.end(), Exact.get());
    const std::string_view Window(Exact.get(), Text.size());
    const TFieldAt Expected = PlainField(Window, Start, End);
    const TFieldAt Field = TFieldScanner(Start, End).Find(Window);
    ASSERT_EQ(Field.Start, Expected.Start) << Start << " " << End << " in " << Text;
    if (Expected.Found()) ASSERT_EQ(Field.End, Expected.End) << Start << " " << End << " in " << Text;
  }
}

// Whole windows walked field by field, as the merge loop does, each part of a window by a walk
// of its own begun where the last stopped: windows long enough for several spans and for a full
// list of places, of densities from a place every byte or two to a few in the window.
TEST(FieldWalkTest, WalksTheFieldsAPlainSearchFinds) {
  std::mt19937 Random(13);
  const std::pair<std::string, std::string> Delimiters[] = {
      {"<<", ">>"}, {"<<", "<<"}, {"{{", "}}}"}, {"<%=", "%>"}, {"$", "$"}, {"ab", "ba"},
      {"aa", "a"}};
  for (int Round = 0; Round < 3000; ++Round) {
    const auto& [Start, End] = Delimiters[Random() % std::size(Delimiters)];
    const std::string Alphabet = Start + End;
    std::string Text(Random() % 12000, ' ');
    const unsigned Density = 1 + Random() % 400;
    for (char& C : Text) C = Random() % Density ? 'x' : Alphabet[Random() % Alphabet.size()];
    const auto Exact = std::make_unique<char[]>(Text.size() + 1);
    std::copy(Text.begin(), Text.end(), Exact.get());
    const std::string_view Window(Exact.get(), Text.size());
    const TFieldScanner Scanner(Start, End);
    TFieldWalk::TPlaces Places;
    std::optional<TFieldWalk> Walk;
    std::string_view Rest = Window;
    for (;;) {
      if (!Walk || Random() % 64 == 0) Walk.emplace(Scanner, Rest, Places);
      const TFieldAt Expected = PlainField(Rest, Start, End);
      const TFieldAt Field = Walk->Find(Rest);
      const size_t At = static_cast<size_t>(Rest.data() - Window.data());
      ASSERT_EQ(Field.Start, Expected.Start) << Start << " " << End << " at " << At;
      if (!Expected.Found()) break;
      ASSERT_EQ(Field.End, Expected.End) << Start << " " << End << " at " << At;
      // Past the end delimiter, as the merge goes on, or a few bytes further.
      Rest.remove_prefix(std::min(Rest.size(), Field.End + End.size() + Random() % 3));
    }
  }
}

}  // namespace
}  // namespace qelsorbx

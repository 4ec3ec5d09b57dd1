// The engine's fast paths against the plain answers: the in-place delimiter search over a
// buffered reader, whose views end at its pieces (64 KiB), and the bytes it hands back; the merge
// through that reader, which keeps its previous piece, and with a large table; what a failed or
// meddled-with write leaves; and lookups that hash folded bytes against those that build a key.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>
#include <random>

#include "AsciiFold.h"
#include "MergeModel.h"
#include "merge/WindowSearch.h"
#include "merge/FindDelimiter.h"
#include "merge/MergeStreams.h"
#include "platform/Errors.h"
#include "streams/BufferedStream.h"
#include "streams/MemoryStream.h"
#include "vars/QelSorbentixVars.h"

namespace qelsorbx {
namespace {

class StringRaw final : public TRawStream {
 public:
  explicit StringRaw(std::string Content) : FContent(std::move(Content)) {}
  int64_t Read(void* Buffer, int32_t Count) override {
    const int64_t N = std::min<int64_t>(Count, static_cast<int64_t>(FContent.size()) - FPos);
    std::memcpy(Buffer, FContent.data() + FPos, static_cast<size_t>(N));
    FPos += N;
    return N;
  }
  int64_t Write(const void*, int32_t) override { return -1; }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    if (Origin == TSeekOrigin::Current) Offset += FPos;
    if (Origin == TSeekOrigin::End) Offset += static_cast<int64_t>(FContent.size());
    return FPos = Offset;
  }

 private:
  std::string FContent;
  int64_t FPos = 0;
};

TEST(FastPathTest, SearchOverPiecesFindsWhatFindFinds) {
  const int64_t Piece = kStreamBufferSize;
  for (const size_t Length : {1u, 2u, 3u, 64u, 65u, 66u, 1500u, 70000u}) {
    // A delimiter of '<' then '#'s, in text of '#'s: every '<' starts a candidate that fails
    // unless the whole delimiter follows.
    const std::string Delimiter = "<" + std::string(Length - 1, '#');
    for (const int64_t At : {Piece - 1, Piece - static_cast<int64_t>(Length) / 2, Piece + 1,
                             Piece + 253, 2 * Piece - static_cast<int64_t>(Length)}) {
      std::string Text(3 * Piece + Length, '#');
      for (int64_t Decoy = 5; Decoy < At; Decoy += 9000) Text[static_cast<size_t>(Decoy)] = '<';
      Text.replace(static_cast<size_t>(At), Length, Delimiter);
      for (const int64_t From : {int64_t{0}, Piece - 3, At}) {
        SCOPED_TRACE(testing::Message() << "length " << Length << " at " << At << " from " << From);
        const size_t Expected = Text.find(Delimiter, static_cast<size_t>(From));
        TBufferedReader Reader(std::make_unique<StringRaw>(Text));
        Reader.SetPosition(From);
        TPassed Passed;
        ASSERT_EQ(FindDelimiter(Reader, Delimiter, &Passed), Expected != std::string::npos);
        // What was passed over is handed back whole: always when short, and when longer
        // if it lay in the view the search began in.
        const std::string Skipped = Text.substr(static_cast<size_t>(From),
                                                std::min(Expected, Text.size()) - From);
        if (Passed.Whole())
          EXPECT_TRUE(Passed.Bytes() == Skipped);
        else
          EXPECT_GT(Skipped.size(), kPassedLimit);
        EXPECT_EQ(Reader.Position(), Expected == std::string::npos
                                         ? static_cast<int64_t>(Text.size())
                                         : static_cast<int64_t>(Expected + Length));
      }
    }
  }
}

// A chain of searches, each begun where the last one ended, as the merge makes them: every one
// finds what a search of the whole text finds, across the pieces as well, and every second
// field found whole in the window is the one the next two searches find.
TEST(FastPathTest, SearchAfterAnOccurrenceFindsWhatFindFinds) {
  const int64_t Piece = kStreamBufferSize;
  std::string Text;
  while (static_cast<int64_t>(Text.size()) < 2 * Piece + 100)
    Text += std::string(Text.size() % 5, 'x') + "<<n" + std::string(Text.size() % 3, 'y') + ">>";
  const std::string Delimiters[] = {"<<", ">>"};
  TBufferedReader Reader(std::make_unique<StringRaw>(Text));
  TPassed Passed;
  size_t From = 0;
  for (int Search = 0;; ++Search) {
    const std::string& Delimiter = Delimiters[Search % 2];
    const size_t Expected = Text.find(Delimiter, From);
    SCOPED_TRACE(testing::Message() << "search " << Search << " from " << From);
    if (Search % 4 == 0) {
      const TFieldAt Field = TFieldScanner(Delimiters[0], Delimiters[1]).Find(Passed.Ahead());
      if (Field.Found()) {
        ASSERT_EQ(From + Field.Start, Expected);
        ASSERT_EQ(From + Field.End, Text.find(Delimiters[1], Expected + Delimiters[0].size()));
      }
    }
    ASSERT_EQ(FindDelimiterAfter(Reader, Delimiter, Passed),
              Expected != std::string::npos);
    const std::string Skipped = Text.substr(From, std::min(Expected, Text.size()) - From);
    ASSERT_TRUE(Passed.Whole() && Passed.Bytes() == Skipped);
    if (Expected == std::string::npos) break;
    From = Expected + Delimiter.size();
    ASSERT_EQ(Reader.Position(), static_cast<int64_t>(From));
  }
}

// A merge's host that answers from the table alone.
TMergeHost TableHost(const TQelSorbentixVars& Vars) {
  TMergeHost Host;
  Host.Vars = &Vars;
  return Host;
}

TEST(FastPathTest, MergeThroughReaderMatchesMergeFromMemory) {
  const auto Fold = AsciiFold();
  const platform::TByteFoldComparer Comparer(Fold);
  TQelSorbentixVars Vars(Comparer);
  Vars.SetVar("a", "1");
  Vars.SetVar("long", std::string(70000, 'v'));
  // Fields straddling piece ends, plain spans shorter and longer than a piece, an unfinished
  // field at the end.
  std::string Text;
  for (const size_t Plain : {65530u, 3u, 131000u, 10u, 65536u, 0u, 200000u})
    Text += std::string(Plain, 'p') + (Plain % 2 ? "<<A>>" : "<<LONG>>");
  Text += "<<a";
  const TMergeHost Host = TableHost(Vars);

  TMemoryStream FromMemory(Text), Expected;
  MergeStreams(FromMemory, Expected, "<<", ">>", Host);
  TBufferedReader Reader(std::make_unique<StringRaw>(Text));
  TMemoryStream Output;
  MergeStreams(Reader, Output, "<<", ">>", Host);
  EXPECT_TRUE(Output.Content() == Expected.Content());
  EXPECT_EQ(Reader.Position(), static_cast<int64_t>(Text.size()));
}

// A table large enough that its index lies in table memory of its own and that the merge
// fetches the next field's part of it ahead: fields everywhere, names missing from the table,
// fields across piece ends, an unfinished field at the end.
// With a table large enough for the merge to look ahead, and with one string serving as both
// delimiters, which the look ahead must not mistake for one another.
TEST(FastPathTest, MergeWithLargeTableMatchesModel) {
  const auto Fold = AsciiFold();
  const platform::TByteFoldComparer Comparer(Fold);
  TQelSorbentixVars Vars(Comparer);
  model::ModelInput In;
  for (int I = 0; I < 20000; ++I)
    In.Vars.emplace_back("name" + std::to_string(I), "v" + std::to_string(I));
  for (const auto& [Name, Value] : In.Vars) Vars.SetVar(Name, Value);
  ASSERT_TRUE(Vars.Large());
  In.Host = [](const std::string& Name) { return std::optional<std::string>("?" + Name); };
  // Asked for a name, the host answers "?" and the name.
  struct TQuestionHost final : THostCallbacks {
    void Progress(int32_t) override {}
    std::string_view Lookup(const std::string& Name) override { return Answer = "?" + Name; }
    std::string Answer;
  } Callbacks;
  TMergeHost Host = TableHost(Vars);
  Host.Callbacks = &Callbacks;

  const std::string Start = "<<", End = ">>", Both = "%";
  const std::pair<const std::string*, const std::string*> Delimiters[] = {{&Start, &End},
                                                                          {&Both, &Both}};
  for (const auto& [StartDelim, EndDelim] : Delimiters) {
    SCOPED_TRACE(*StartDelim + " " + *EndDelim);
    In.StartDelim = *StartDelim;
    In.EndDelim = *EndDelim;
    In.Template.clear();
    std::mt19937 Random(5);
    while (In.Template.size() < 3 * static_cast<size_t>(kStreamBufferSize)) {
      In.Template.append(Random() % 90, '.');
      In.Template += *StartDelim + "NaMe" + std::to_string(Random() % 21000) + *EndDelim;
    }
    In.Template += *StartDelim + "name1";
    const std::string Expected = model::RunModel(In).Output;
    TMemoryStream FromMemory(In.Template), Output;
    MergeStreams(FromMemory, Output, *StartDelim, *EndDelim, Host);
    EXPECT_TRUE(Output.Content() == Expected);
    TBufferedReader Reader(std::make_unique<StringRaw>(In.Template));
    TMemoryStream FromReader;
    MergeStreams(Reader, FromReader, *StartDelim, *EndDelim, Host);
    EXPECT_TRUE(FromReader.Content() == Expected);
  }
}

// An output that takes Allowed writes, and fails every write after them.
class FailingOutput final : public TOutputStream {
 public:
  explicit FailingOutput(int Allowed = 0) : FAllowed(Allowed) {}
  void WriteBuffer(const void*, int64_t) override {
    if (FAllowed-- <= 0) RaiseWriteError();
  }

 private:
  int FAllowed;
};

// When the plain text before a field cannot be written, the input stands where copying the text
// from the input would have left it, however the text was taken: after it, or after the first
// piece the reader handed over (the copy stops at the first write that fails), also when the
// text is short but lies across two pieces.
TEST(FastPathTest, FailedWriteLeavesInputAfterThePlainText) {
  const auto Fold = AsciiFold();
  const platform::TByteFoldComparer Comparer(Fold);
  TQelSorbentixVars Vars(Comparer);
  const TMergeHost Host = TableHost(Vars);
  for (const size_t Plain : {size_t{10}, kPassedLimit + 1, size_t{70000}}) {
    const std::string Text = std::string(Plain, 'x') + "<<a>>";
    TMemoryStream FromMemory(Text);
    TBufferedReader Reader(std::make_unique<StringRaw>(Text));
    const auto Check = [&](auto& Input, int64_t Copied) {
      FailingOutput Output;
      EXPECT_THROW(MergeStreams(Input, Output, "<<", ">>", Host), Exception);
      EXPECT_EQ(Input.Position(), Copied) << Plain;
    };
    Check(FromMemory, static_cast<int64_t>(Plain));
    Check(Reader, std::min<int64_t>(Plain, kStreamBufferSize));
  }
  const std::string Text = std::string(65500, 'x') + "<<a>>" + std::string(100, 'y') + "<<a>>";
  TBufferedReader Reader(std::make_unique<StringRaw>(Text));
  FailingOutput Output(2);  // the first text and value, then the text across the pieces
  EXPECT_THROW(MergeStreams(Reader, Output, "<<", ">>", Host), Exception);
  EXPECT_EQ(Reader.Position(), kStreamBufferSize);

  // In a table large enough for the merge to look ahead, the second field's start delimiter is
  // the one found ahead: the input stands before it all the same.
  for (int I = 0; Vars.Count() < 5000; ++I) Vars.SetVar("n" + std::to_string(I), "v");
  Vars.SetVar("a", "A");
  ASSERT_TRUE(Vars.Large());
  const std::string Scouted = "x<<a>>yyyy<<a>>";
  TMemoryStream ScoutedMemory(Scouted);
  TBufferedReader ScoutedReader(std::make_unique<StringRaw>(Scouted));
  const auto CheckScouted = [&](auto& Input) {
    FailingOutput Output(2);  // "x" and "A", then "yyyy"
    EXPECT_THROW(MergeStreams(Input, Output, "<<", ">>", Host), Exception);
    EXPECT_EQ(Input.Position(), 10);
  };
  CheckScouted(ScoutedMemory);
  CheckScouted(ScoutedReader);
}

// An output that keeps what it is handed and, on its first write, runs Meddle: a host's stream
// whose write callback changes the variable table.
class MeddlingRaw final : public TRawStream {
 public:
  explicit MeddlingRaw(std::function<void()> Meddle) : FMeddle(std::move(Meddle)) {}
  int64_t Read(void*, int32_t) override { return -1; }
  int64_t Write(const void* Buffer, int32_t Count) override {
    if (FMeddle) std::exchange(FMeddle, nullptr)();
    Written.append(static_cast<const char*>(Buffer), static_cast<size_t>(Count));
    return Count;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return static_cast<int64_t>(Written.size()); }
  std::string Written;

 private:
  std::function<void()> FMeddle;
};

// A value written while the output hands its buffer to the host is the value looked up, though
// the host replaces it and grows the table (moving its index) from inside that write: a long
// value, and a short one that meets a nearly full buffer.
TEST(FastPathTest, ValueStandsWhileTheHostChangesTheTableDuringAWrite) {
  const auto Fold = AsciiFold();
  const platform::TByteFoldComparer Comparer(Fold);
  const std::string Long(70000, 'v');
  for (const auto& [Text, Expected] :
       {std::pair{std::string("<<a>>"), Long},
        std::pair{std::string(65530, 'p') + "<<b>>", std::string(65530, 'p') + "0123456789"}}) {
    TQelSorbentixVars Vars(Comparer);
    Vars.SetVar("a", Long);
    Vars.SetVar("b", "0123456789");
    const TMergeHost Host = TableHost(Vars);
    auto Raw = std::make_unique<MeddlingRaw>([&Vars] {
      Vars.SetVar("a", "x");
      Vars.SetVar("b", "y");
      for (int I = 0; I < 5000; ++I) Vars.SetVar("n" + std::to_string(I), "z");
    });
    MeddlingRaw& Target = *Raw;
    TMemoryStream Input(Text);
    TBufferedWriter Output(std::move(Raw));
    MergeStreams(Input, Output, "<<", ">>", Host);
    EXPECT_TRUE(Target.Written == Expected);
  }
}

// The ASCII fold through Key alone, as a comparer that cannot offer its table does it.
class KeyOnlyComparer final : public platform::TNameComparer {
 public:
  std::string Key(std::string_view Name) const override {
    std::string Folded(Name);
    for (char& C : Folded) C = static_cast<char>(Fold[static_cast<unsigned char>(C)]);
    return Folded;
  }

 private:
  std::array<unsigned char, 256> Fold = AsciiFold();
};

TEST(FastPathTest, FoldedLookupAnswersAsKeyLookup) {
  using namespace std::string_literals;
  const auto Fold = AsciiFold();
  const platform::TByteFoldComparer Folding(Fold);
  const KeyOnlyComparer KeyOnly;
  TQelSorbentixVars Fast(Folding), Plain(KeyOnly);
  // Names shorter and longer than a key folded on the stack (64 bytes).
  const std::string Edge(64, 'e'), Long = "Lo" + std::string(70, 'n') + "G";
  const std::string Names[] = {"Total", ""s, "a\0b"s, "a\0B"s, "a", "total ", "\xC4", "\xE4",
                               Edge, Edge + "e", Long, "Seven77", "eight888", "nine99999",
                               "Sixteen-bytes-16", "seventeen-bytes17"};
  for (TQelSorbentixVars* Vars : {&Fast, &Plain})
    for (size_t I = 0; I < std::size(Names); ++I) Vars->SetVar(Names[I], std::to_string(I));
  ASSERT_EQ(Fast.Count(), Plain.Count());
  for (size_t I = 0; I < Fast.Count(); ++I) ASSERT_EQ(Fast.NameAt(I), Plain.NameAt(I));
  for (const std::string& Probe :
       {"TOTAL"s, "total"s, ""s, "A\0b"s, "a\0"s, "A"s, "total  "s, "\xC4"s, "\xE4"s, "b"s,
        std::string(64, 'E'), std::string(65, 'E'), std::string(63, 'e'),
        "LO" + std::string(70, 'N') + "g", "lo" + std::string(69, 'n') + "g",
        // Keys held in the slot, compared a word at a time: equal, or one byte off at the end.
        "SEVEN77"s, "seven78"s, "EIGHT888"s, "eight889"s, "eight88"s, "NINE99999"s, "nine99998"s,
        "sixteen-bytes-16"s, "sixteen-bytes-17"s, "SEVENTEEN-BYTES17"s, "seventeen-bytes18"s}) {
    std::string FastValue = "unset", PlainValue = "unset";
    EXPECT_EQ(Fast.FindVar(Probe, FastValue), Plain.FindVar(Probe, PlainValue)) << Probe;
    EXPECT_EQ(FastValue, PlainValue) << Probe;
  }
}

}  // namespace
}  // namespace qelsorbx

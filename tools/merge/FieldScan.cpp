/*
 * Finds the fields of a template that arrives in pieces, and notes their places, names that look
 * as if an end delimiter is missing, and a pattern of foreign delimiters. Feed switches between
 * searching for the start and the end delimiter, and FPending carries over bytes that may begin
 * the one wanted. Advance moves the current place along; the text inside a field also goes to the
 * name reader, whose facts EndField files in the map. Pieces have to come in order, with Finish
 * after the last.
 */
#include "FieldScan.h"

#include <algorithm>
#include <cstring>

#include "ToolError.h"

namespace qxtool {
namespace {

constexpr uint64_t kLongName = 256;
constexpr size_t kHeadBytes = 24;
constexpr size_t kKeptSuspicious = 10;
constexpr size_t kKeptPlaces = 1 << 16;
constexpr size_t kForeignName = 64;

constexpr uint64_t kHashStart = 14695981039346656037ull;

// Passing the result on to the next call gives the same hash as one call on the joined bytes, so a
// name can arrive in pieces. The cast keeps bytes above 0x7f from being sign-extended.
uint64_t Hashed(uint64_t Hash, std::string_view Bytes) {
  for (const char C : Bytes) Hash = (Hash ^ static_cast<unsigned char>(C)) * 1099511628211ull;
  return Hash;
}

bool White(char C) { return C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\v' || C == '\f'; }

bool Continues(char C) { return (static_cast<unsigned char>(C) & 0xC0) == 0x80; }

bool NameByte(char C, bool First) {
  return C == '_' || (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (!First && C >= '0' && C <= '9');
}

// The length of a field of another common kind at the start of Text, or 0.
size_t ForeignAt(std::string_view Text, std::string& Start, std::string& End) {
  // Rest is cut so that the inner text has at most kForeignName bytes. An inner text that is
  // empty, all white space or holds a line feed does not count.
  const auto Between = [&](std::string_view Open, std::string_view Close) -> size_t {
    if (!Text.starts_with(Open)) return 0;
    const std::string_view Rest = Text.substr(Open.size(), kForeignName + Close.size());
    const size_t Shut = Rest.find(Close);
    if (Shut == std::string_view::npos) return 0;
    const std::string_view Inner = Rest.substr(0, Shut);
    if (Inner.find('\n') != std::string_view::npos || std::all_of(Inner.begin(), Inner.end(), White)) return 0;
    Start = Open;
    End = Close;
    return Open.size() + Shut + Close.size();
  };
  if (const size_t N = Between("${", "}")) return N;
  if (const size_t N = Between("{{", "}}")) return N;
  if (const size_t N = Between("[[", "]]")) return N;
  // The name cannot begin with a digit, so "%20%" is not taken for a field, while "%ab%" returns
  // 4.
  if (Text.size() > 2 && Text[0] == '%' && NameByte(Text[1], true)) {
    size_t I = 2;
    while (I < Text.size() && I <= kForeignName && NameByte(Text[I], false)) ++I;
    if (I < Text.size() && Text[I] == '%') {
      Start = End = "%";
      return I + 1;
    }
  }
  return 0;
}

// The UTF-8 characters of Text: its bytes that do not continue one (10xxxxxx). Eight bytes at a
// time, each keeping its own count in its byte of the sum; 31 words keep the total of the eight
// under 256.
size_t Characters(std::string_view Text) {
  constexpr uint64_t kHigh = 0x8080808080808080ull, kOnes = 0x0101010101010101ull;
  size_t Continuing = 0, At = 0;
  while (At + 8 <= Text.size()) {
    uint64_t Sums = 0;
    for (int Words = 0; Words < 31 && At + 8 <= Text.size(); ++Words, At += 8) {
      uint64_t Word;
      std::memcpy(&Word, Text.data() + At, 8);
      // The shift puts bit 6 of each byte under bit 7, so 1 is added for just those bytes whose
      // top bits are 10.
      Sums += (Word & kHigh & ~(Word << 1)) >> 7;
    }
    // The multiplication gathers the sum of the eight byte counts in the top byte.
    Continuing += static_cast<size_t>((Sums * kOnes) >> 56);
  }
  for (; At < Text.size(); ++At) Continuing += Continues(Text[At]);
  return Text.size() - Continuing;
}

// The signs of a name that swallowed text up to a later end delimiter.
bool Swallowed(const TFieldFacts& Field) { return Field.Breaks > 0 || Field.HoldsStart || Field.Length > kLongName; }

std::string Joined(const std::vector<std::string>& Parts) {
  std::string Text;
  for (size_t I = 0; I < Parts.size(); ++I) Text += (I == 0 ? "" : I + 1 == Parts.size() ? " and " : ", ") + Parts[I];
  return Text;
}

}  // namespace

std::string Suspicion(const TFieldFacts& Field, std::string_view Start) {
  if (!Swallowed(Field)) return {};
  std::vector<std::string> Signs;
  if (Field.Breaks > 0) Signs.push_back("spans " + std::to_string(Field.Breaks + 1) + " lines");
  if (Field.HoldsStart) Signs.push_back("holds the start delimiter \"" + Shortened(Start, 20) + "\"");
  if (Field.Length > kLongName) Signs.push_back("is " + std::to_string(Field.Length) + " bytes long");
  if (Signs.empty()) return {};
  const std::string Head = Field.Length > kHeadBytes ? Shortened(Field.Head + "+", kHeadBytes) : Field.Head;
  return "field name \"" + Head + "\" " + Joined(Signs) + "; is an end delimiter missing?";
}

std::string_view TrimmedName(std::string_view Name) {
  while (!Name.empty() && White(Name.front())) Name.remove_prefix(1);
  while (!Name.empty() && White(Name.back())) Name.remove_suffix(1);
  return Name;
}

TFieldFacts FactsOf(std::string_view Name, std::string_view Start, bool Trim) {
  // The reader keeps a reference to a std::string, so the delimiter needs a named copy that
  // outlives it.
  const std::string Delimiter(Start);
  TNameReader Reader(Delimiter, Trim);
  Reader.Begin({});
  Reader.Add(Name);
  return Reader.Facts();
}

void TNameReader::Begin(TPlace At) {
  FFacts = TFieldFacts{};
  FFacts.At = At;
  FHash = kHashStart;
  FTail.clear();
  FContent = false;
  FBlanks = 0;
  FBlankBreaks = 0;
}

void TNameReader::Add(std::string_view Bytes) {
  FHash = Hashed(FHash, Bytes);
  if (!FFacts.HoldsStart) {
    FFacts.HoldsStart = Bytes.find(FStart) != std::string_view::npos;
    // One that begins in an earlier piece of the name and ends in this one.
    if (!FTail.empty() && !FFacts.HoldsStart)
      FFacts.HoldsStart = (FTail + std::string(Bytes.substr(0, FStart.size() - 1))).find(FStart) != std::string::npos;
  }
  // Updated after the search above, which needs the tail of the earlier pieces. With "<<" as
  // start, the piece "a<" leaves "<" here, and a next piece "<b" completes the delimiter.
  if (FStart.size() > 1) {
    FTail += Bytes.substr(Bytes.size() - std::min(Bytes.size(), FStart.size() - 1));
    FTail.erase(0, FTail.size() - std::min(FTail.size(), FStart.size() - 1));
  }
  const auto KeepHead = [&](std::string_view More) {
    if (FFacts.Head.size() <= kHeadBytes) FFacts.Head.append(More.substr(0, kHeadBytes + 1 - FFacts.Head.size()));
  };
  if (!FTrim) {
    FFacts.Length += Bytes.size();
    FFacts.Breaks += std::count(Bytes.begin(), Bytes.end(), '\n');
    return KeepHead(Bytes);
  }
  // White space at either end of the name is not part of it: it counts once other bytes follow.
  for (size_t I = 0; I < Bytes.size(); ++I) {
    const char C = Bytes[I];
    // Of " a b " three bytes count: the first blank is skipped, the middle one is added together
    // with b, and the last one stays in FBlanks.
    if (White(C)) {
      if (!FContent) continue;
      ++FBlanks;
      FBlankBreaks += C == '\n';
    } else {
      FFacts.Length += FBlanks + 1;
      FFacts.Breaks += FBlankBreaks;
      FBlanks = 0;
      FBlankBreaks = 0;
      FContent = true;
    }
    KeepHead(Bytes.substr(I, 1));
  }
}

// Hashes the name untrimmed, as Add does; the map holds hashes, not names.
std::optional<TPlace> TFieldMap::PlaceOf(std::string_view Name) const {
  const auto Found = FirstPlaces.find(Hashed(kHashStart, Name));
  if (Found == FirstPlaces.end()) return std::nullopt;
  return Found->second;
}

// FName refers to the FStart member from here on, not to the parameter, which has been moved from.
TFieldScanner::TFieldScanner(std::string Start, std::string End, bool Trim)
    : FStart(std::move(Start)), FEnd(std::move(End)), FName(FStart, Trim) {}

void TFieldScanner::Feed(std::string_view Bytes) {
  // The offset in the whole template of the window's first byte. With "<<" as start and the pieces
  // "ab<" and "<X", one byte is pending after the first, so the second window begins at 3 - 1 = 2,
  // which is also where the field opens.
  const int64_t WindowAt = FFed - static_cast<int64_t>(FPending.size());
  FFed += static_cast<int64_t>(Bytes.size());
  FPending.append(Bytes);
  const std::string_view Window = FPending;
  size_t At = 0;
  for (;;) {
    const std::string& Wanted = FInField ? FEnd : FStart;
    // An empty delimiter counts as not found; find would match it at once and the loop would not
    // move on.
    const size_t Found = Wanted.empty() ? std::string_view::npos : Window.find(Wanted, At);
    if (Found == std::string_view::npos) {
      // The last bytes may begin the delimiter in the next piece.
      const size_t Kept = std::min(Window.size() - At, Wanted.empty() ? 0 : Wanted.size() - 1);
      const std::string_view Done = Window.substr(At, Window.size() - Kept - At);
      if (FInField) {
        Advance(Done);
        FName.Add(Done);
      } else {
        // Comes before Advance because it takes FAt as the place of the first byte it is given.
        LookForForeign(Window.substr(At));
        Advance(Done);
      }
      At = Window.size() - Kept;
      break;
    }
    const std::string_view Before = Window.substr(At, Found - At);
    if (FInField) {
      Advance(Before);
      FName.Add(Before);
      Advance(Window.substr(Found, Wanted.size()));
      EndField();
    } else {
      LookForForeign(Before);
      Advance(Before);
      // Between the two Advance calls FAt is the place of the start delimiter itself.
      FName.Begin(FAt);
      FOpenedAt = WindowAt + static_cast<int64_t>(Found);
      Advance(Window.substr(Found, Wanted.size()));
    }
    FInField = !FInField;
    At = Found + Wanted.size();
  }
  FPending.erase(0, At);
}

void TFieldScanner::Finish() {
  if (!FInField) Advance(FPending);
  FPending.clear();
}

void TFieldScanner::Advance(std::string_view Bytes) {
  const char* const End = Bytes.data() + Bytes.size();
  const char* LineStart = Bytes.data();
  for (const char* Break; (Break = static_cast<const char*>(std::memchr(LineStart, '\n', static_cast<size_t>(End - LineStart))));) {
    ++FAt.Line;
    FAt.Column = 1;
    LineStart = Break + 1;
  }
  FAt.Column += static_cast<int64_t>(Characters({LineStart, static_cast<size_t>(End - LineStart)}));
}

void TFieldScanner::LookForForeign(std::string_view Bytes) {
  if (FMap.Fields == 0 && !FMap.Foreign) {
    std::string Start, End;
    for (size_t I = Bytes.find_first_of("${%["); I != std::string_view::npos; I = Bytes.find_first_of("${%[", I + 1)) {
      const size_t Length = ForeignAt(Bytes.substr(I), Start, End);
      if (Length == 0) continue;
      // Advance is borrowed to work out the pattern's place. The caller moves FAt over the same
      // bytes afterwards, so it is put back.
      const TPlace Saved = FAt;
      Advance(Bytes.substr(0, I));
      FMap.Foreign = TForeignField{FAt, Start, End, std::string(Bytes.substr(I, Length))};
      FAt = Saved;
      break;
    }
  }
}

void TFieldScanner::EndField() {
  ++FMap.Fields;
  // try_emplace leaves an existing entry alone, so a repeated name keeps its first place. Once
  // kKeptPlaces entries are held, new names get none.
  if (FMap.FirstPlaces.size() < kKeptPlaces) FMap.FirstPlaces.try_emplace(FName.Hash(), FName.Facts().At);
  if (!Swallowed(FName.Facts())) return;
  // Goes on counting after the list below is full.
  ++FMap.SuspiciousCount;
  if (FMap.Suspicious.size() < kKeptSuspicious) FMap.Suspicious.push_back(FName.Facts());
}

}  // namespace qxtool

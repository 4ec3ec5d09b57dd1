// The command-line tool's parsers on any bytes: each fails only with its own error, what it
// reads back from what it wrote is what it wrote, and no output pattern leads out of its folder.
// The first byte picks the parser; the rest is its text. The field scanner, fed in pieces of any
// size, finds the fields of the library's rule that one reading of the whole finds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Csv.h"
#include "Escapes.h"
#include "FieldScan.h"
#include "OutputPattern.h"
#include "ToolError.h"
#include "VarSources.h"

using namespace qxtool;

namespace {

void Require(bool Holds, const char* What) {
  if (!Holds) {
    std::fprintf(stderr, "broken: %s\n", What);
    std::abort();
  }
}

// Every field quoted, or only where it must be (an empty one is quoted too: an empty line is
// skipped, and so would a record of one empty field be).
std::string WriteCsv(const TCsvTable& Table, char Delimiter, bool QuoteAll) {
  std::string Text;
  auto Record = [&](const std::vector<std::string>& Fields) {
    for (size_t I = 0; I < Fields.size(); ++I) {
      if (I > 0) Text += Delimiter;
      const std::string& Field = Fields[I];
      // A first field that begins like a byte order mark would lose it.
      const bool Quote = QuoteAll || Field.empty() ||
                         Field.find_first_of(std::string{Delimiter, '"', '\r', '\n'}) != std::string::npos ||
                         (&Fields == &Table.Header && I == 0 && Field.front() == '\xEF');
      if (!Quote) {
        Text += Field;
        continue;
      }
      Text += '"';
      for (const char C : Field) Text += C == '"' ? std::string("\"\"") : std::string(1, C);
      Text += '"';
    }
    Text += "\r\n";
  };
  Record(Table.Header);
  for (const TCsvRecord& Row : Table.Rows) Record(Row.Fields);
  return Text;
}

void CsvRoundTrip(std::string_view Text, uint8_t Choice) {
  static constexpr char kDelimiters[] = {',', ';', '\t', '|'};
  const char Delimiter = kDelimiters[Choice % 4];
  TCsvTable Table;
  try {
    Table = ParseCsv(Text, Delimiter);
  } catch (const ECsvError&) {
    return;
  }
  for (const TCsvRecord& Row : Table.Rows) Require(Row.Fields.size() == Table.Header.size(), "CSV field count");
  const TCsvTable Again = ParseCsv(WriteCsv(Table, Delimiter, Choice & 4), Delimiter);
  Require(Again.Header == Table.Header, "CSV header round trip");
  Require(Again.Rows.size() == Table.Rows.size(), "CSV record count round trip");
  for (size_t I = 0; I < Table.Rows.size(); ++I)
    Require(Again.Rows[I].Fields == Table.Rows[I].Fields, "CSV record round trip");
}

// Each byte written in one of the ways an escape can say it, as the input's bytes pick.
std::string Escaped(std::string_view Bytes, std::string_view Ways) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string Text;
  for (size_t I = 0; I < Bytes.size(); ++I) {
    const auto B = static_cast<unsigned char>(Bytes[I]);
    const unsigned Way = Ways.empty() ? 0 : static_cast<unsigned char>(Ways[I % Ways.size()]) % 4;
    // Three octal digits or two hex digits end an escape whatever follows.
    if (Way == 0 && B != '\\') {
      Text += static_cast<char>(B);
    } else if (Way == 1) {
      Text += {'\\', static_cast<char>('0' + (B >> 6)), static_cast<char>('0' + ((B >> 3) & 7)), static_cast<char>('0' + (B & 7))};
    } else {
      Text += {'\\', 'x', kHex[B >> 4], kHex[B & 15]};
    }
  }
  return Text;
}

void Escapes(std::string_view Text) {
  try {
    DecodeEscapes(Text);
  } catch (const std::invalid_argument&) {
  }
  const size_t Half = Text.size() / 2;
  const std::string_view Bytes = Text.substr(0, Half);
  Require(DecodeEscapes(Escaped(Bytes, Text.substr(Half))) == Bytes, "escape round trip");
}

void VarLines(std::string_view Text) {
  std::vector<TVar> Vars;
  try {
    Vars = ParseVarLines(Text, "fuzz.vars");
  } catch (const TToolError& Bad) {
    Require(Bad.Status() == exData, "NAME=VALUE error status");
    return;
  }
  // A file's leading byte order mark is taken as the mark, so a first name that begins with
  // those bytes is written after a mark of its own.
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  std::string Written;
  if (!Vars.empty() && Vars.front().Name.starts_with(kMark)) Written = kMark;
  for (const TVar& Var : Vars) {
    Require(!Var.Name.empty() && Var.Name.find_first_of("=#'\" \t\n") == std::string::npos, "NAME=VALUE name");
    Written += (Var.Name.size() % 2 ? "export " : "") + Var.Name + " = \"";
    for (const char C : Var.Value)
      Written += C == '"' ? "\\\"" : C == '\\' ? "\\\\" : C == '\n' ? "\\n" : C == '\r' ? "\\r" : std::string(1, C);
    Written += "\" # written again\n";
  }
  Require(ParseVarLines(Written, "again.vars") == Vars, "NAME=VALUE round trip");
}

void Json(std::string_view Text) {
  try {
    ParseVarJson(Text, "fuzz.json");
  } catch (const TToolError& Bad) {
    Require(Bad.Status() == exData, "JSON error status");
  }
}

// The pattern on the first line, then one field a line for the columns id, name and x.
void Pattern(std::string_view Text) {
  const auto Break = Text.find('\n');
  // A pattern comes from the command line, which holds no zero byte.
  const std::string_view Line = Text.substr(0, Break);
  const std::string_view PatternText = Line.substr(0, Line.find('\0'));
  std::vector<std::string> Fields{"", "", ""};
  for (size_t At = Break, I = 0; At != std::string_view::npos && I < 3; ++I) {
    const auto Next = Text.find('\n', At + 1);
    Fields[I] = std::string(Text.substr(At + 1, Next == std::string_view::npos ? Next : Next - At - 1));
    At = Next;
  }
  std::string Path;
  size_t Below = 0;
  try {
    TOutputPattern Parsed(PatternText);
    Parsed.Bind({"id", "name", "x"}, "fuzz.csv");
    Path = Parsed.Expand(Fields);
    Below = Parsed.FolderLength();
  } catch (const TToolError& Bad) {
    Require(Bad.Status() == exUsage || Bad.Status() == exData, "pattern error status");
    return;
  }
  // What the folder names is the user's; below it, plain names one folder down at a time.
  const std::string_view Rest = std::string_view(Path).substr(Below);
  Require(!Rest.empty() && Rest.front() != '/' && Rest.back() != '/', "pattern names a file below its folder");
  Require(Rest.find('\0') == std::string_view::npos, "pattern path without a zero byte");
  for (size_t From = 0;;) {
    const auto Slash = Rest.find('/', From);
    const std::string_view Part = Rest.substr(From, Slash == std::string_view::npos ? Slash : Slash - From);
    Require(!Part.empty() && Part != "." && Part != "..", "pattern part is a plain name");
    if (Slash == std::string_view::npos) break;
    From = Slash + 1;
  }
}

// Text is the start and end delimiters' lengths (1 to 4 each), the piece size, the delimiters and
// the template.
void FieldScan(std::string_view Text) {
  if (Text.size() < 3) return;
  const size_t StartLength = 1 + static_cast<uint8_t>(Text[0]) % 4, EndLength = 1 + static_cast<uint8_t>(Text[0]) / 4 % 4;
  const size_t Piece = 1 + static_cast<uint8_t>(Text[1]);
  const bool Trim = Text[0] & 0x40;
  Text.remove_prefix(2);
  if (Text.size() < StartLength + EndLength) return;
  const std::string Start(Text.substr(0, StartLength)), End(Text.substr(StartLength, EndLength));
  const std::string_view Template = Text.substr(StartLength + EndLength);
  TFieldScanner Whole(Start, End, Trim), Cut(Start, End, Trim);
  Whole.Feed(Template);
  for (size_t At = 0; At < Template.size(); At += Piece) Cut.Feed(Template.substr(At, Piece));
  Whole.Finish();
  Cut.Finish();
  // The library's rule, read off the whole text.
  uint64_t Fields = 0;
  for (size_t At = 0;;) {
    const size_t Opened = Template.find(Start, At);
    if (Opened == std::string_view::npos) break;
    const size_t Closed = Template.find(End, Opened + Start.size());
    if (Closed == std::string_view::npos) break;
    const std::string_view Name = Template.substr(Opened + Start.size(), Closed - Opened - Start.size());
    Require(Whole.Map().PlaceOf(Name).has_value(), "field scan places every name");
    ++Fields;
    At = Closed + End.size();
  }
  Require(Whole.Map().Fields == Fields, "field scan count");
  Require(Cut.Map().Fields == Fields, "field scan count in pieces");
  Require(Cut.Map().FirstPlaces == Whole.Map().FirstPlaces, "field scan places in pieces");
  Require(Cut.Map().SuspiciousCount == Whole.Map().SuspiciousCount, "field scan suspicions in pieces");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const std::string_view Text(reinterpret_cast<const char*>(Data) + 1, Size - 1);
  if (Data[0] >= 250) {
    FieldScan(Text);
    return 0;
  }
  switch (Data[0] % 5) {
    case 0:
      CsvRoundTrip(Text, static_cast<uint8_t>(Data[0] / 5));
      break;
    case 1:
      Escapes(Text);
      break;
    case 2:
      VarLines(Text);
      break;
    case 3:
      Json(Text);
      break;
    default:
      Pattern(Text);
      break;
  }
  return 0;
}

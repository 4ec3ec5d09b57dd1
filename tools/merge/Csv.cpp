/*
 * Parses CSV text into a table in one forward pass. ParseCsv strips a byte order mark, then
 * alternates two calls on one reader: SkipEmptyLines tells whether a record follows, and
 * ReadRecord takes it. Both move the same position and line number. At the end of the text
 * ReadRecord would still return one empty field, so the check has to come first.
 */
#include "Csv.h"

#include "Escapes.h"

namespace qxtool {
namespace {

class TCsvReader {
 public:
  TCsvReader(std::string_view Text, char Delimiter) : FText(Text), FDelimiter(Delimiter) {}

  bool AtEnd() const { return FAt >= FText.size(); }
  size_t Line() const { return FLine; }

  // Steps over empty lines; true when a record follows.
  bool SkipEmptyLines() {
    while (!AtEnd()) {
      const size_t Length = LineBreakAt(FAt);
      if (Length == 0) return true;
      FAt += Length;
      ++FLine;
    }
    return false;
  }

  // Ends at a line break or at the end of the text. A delimiter right before either still opens
  // one more field: a, gives "a" and an empty one.
  std::vector<std::string> ReadRecord() {
    std::vector<std::string> Fields;
    for (;;) {
      Fields.push_back(Peek() == '"' ? ReadQuoted() : ReadPlain());
      if (AtEnd()) return Fields;
      if (FText[FAt] == FDelimiter) {
        ++FAt;
        continue;
      }
      FAt += LineBreakAt(FAt);
      ++FLine;
      return Fields;
    }
  }

 private:
  char Peek() const { return AtEnd() ? '\0' : FText[FAt]; }

  // The length of the line break at Position: 2 for CRLF, 1 for LF, else 0.
  size_t LineBreakAt(size_t Position) const {
    if (FText.compare(Position, 2, "\r\n") == 0) return 2;
    return Position < FText.size() && FText[Position] == '\n' ? 1 : 0;
  }

  bool AtFieldEnd() const { return AtEnd() || FText[FAt] == FDelimiter || LineBreakAt(FAt) > 0; }

  std::string ReadPlain() {
    const size_t From = FAt;
    while (!AtFieldEnd()) {
      if (FText[FAt] == '"')
        throw ECsvError(FLine, "a quote inside a field that is not enclosed in quotes");
      ++FAt;
    }
    return std::string(FText.substr(From, FAt - From));
  }

  // FAt stands on the opening quote. Of two quotes in a row one is kept, so "a""b" yields a"b;
  // line breaks inside stay in the field as they are.
  std::string ReadQuoted() {
    // Kept because FLine has moved on by the time the end of the text shows that the quote was
    // never closed.
    const size_t OpenedOn = FLine;
    std::string Field;
    ++FAt;
    for (;;) {
      if (AtEnd()) throw ECsvError(OpenedOn, "a quoted field is not closed");
      const char C = FText[FAt++];
      if (C == '"') {
        if (Peek() != '"') break;
        ++FAt;
      } else if (C == '\n') {
        ++FLine;
      }
      Field += C;
    }
    if (!AtFieldEnd())
      throw ECsvError(FLine, "a closing quote is followed by something other than the delimiter or a line end");
    return Field;
  }

  std::string_view FText;
  char FDelimiter;
  size_t FAt = 0;
  size_t FLine = 1;
};

std::string Plural(size_t Count, const char* Noun) {
  return std::to_string(Count) + " " + Noun + (Count == 1 ? "" : "s");
}

}  // namespace

std::string DelimiterHint(const std::vector<std::string>& Header, char Delimiter) {
  if (Header.size() != 1) return {};
  for (const char Usual : {',', ';', '\t'}) {
    if (Usual == Delimiter || Header.front().find(Usual) == std::string::npos) continue;
    const std::string Shown = Usual == '\t' ? "\\t" : std::string(1, Usual);
    return " (the header is one column holding '" + Shown + "': try --csv-delimiter '" + Shown + "')";
  }
  return {};
}

TCsvTable ParseCsv(std::string_view Text, char Delimiter) {
  TCsvReader Reader(WithoutByteOrderMark(Text), Delimiter);
  TCsvTable Table;
  if (!Reader.SkipEmptyLines()) throw ECsvError(Reader.Line(), "no header row");
  Table.HeaderLine = Reader.Line();
  Table.Header = Reader.ReadRecord();
  // The hint is made from the header, so only errors in the records after it can carry one.
  try {
    while (Reader.SkipEmptyLines()) {
      TCsvRecord Record;
      // Taken before reading, as a quoted field may carry the reader on to later lines.
      Record.Line = Reader.Line();
      Record.Fields = Reader.ReadRecord();
      if (Record.Fields.size() != Table.Header.size())
        throw ECsvError(Record.Line, "the record has " + Plural(Record.Fields.size(), "field") +
                                         ", the header " + std::to_string(Table.Header.size()));
      Table.Rows.push_back(std::move(Record));
    }
  } catch (const ECsvError& Bad) {
    throw ECsvError(Bad.Line(), Bad.what() + DelimiterHint(Table.Header, Delimiter));
  }
  return Table;
}

}  // namespace qxtool

// Comma-separated data as RFC 4180 defines it: the first record is the header.
#ifndef QELSORBX_TOOLS_CSV_H
#define QELSORBX_TOOLS_CSV_H

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qxtool {

struct TCsvRecord {
  std::vector<std::string> Fields;
  size_t Line = 0;  // the line the record begins on, from 1
};

struct TCsvTable {
  std::vector<std::string> Header;
  size_t HeaderLine = 1;
  std::vector<TCsvRecord> Rows;
};

class ECsvError : public std::runtime_error {
 public:
  ECsvError(size_t Line, const std::string& Problem)
      : std::runtime_error(Problem), FLine(Line) {}
  size_t Line() const noexcept { return FLine; }

 private:
  size_t FLine;
};

// Parses Text: fields separated by Delimiter (commas by default), records ended by CRLF or LF (the last one may lack
// it), fields that hold the delimiter, quotes or line breaks enclosed in double quotes with each quote
// inside doubled. A UTF-8 byte order mark before the header is skipped, and so are empty lines.
// Strict where the format is: a quote inside an unquoted field, anything but the delimiter or a
// line end after a closing quote, an unclosed quote, and a record whose field count differs from the
// header's raise ECsvError. Text without a header raises it too.
TCsvTable ParseCsv(std::string_view Text, char Delimiter = ',');

// When Header is one column that holds another usual separator (',', ';' or a tab) than
// Delimiter, a hint that names it as the likely delimiter, such as
// " (the header is one column holding ';': try --csv-delimiter ';')"; else "".
std::string DelimiterHint(const std::vector<std::string>& Header, char Delimiter);

}  // namespace qxtool

#endif

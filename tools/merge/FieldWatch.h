// What the library holds of a template it cannot seek in: the text from a field's start
// delimiter to its end delimiter, all of it when no end comes. The tool follows a piped template
// as the library reads it, to stop it before that grows without bound.
#ifndef QELSORBX_TOOLS_FIELDWATCH_H
#define QELSORBX_TOOLS_FIELDWATCH_H

#include <cstdint>
#include <string>
#include <string_view>

namespace qxtool {

class TFieldWatch {
 public:
  TFieldWatch(std::string Start, std::string End, int64_t Limit);

  // Takes the next bytes of the template. False once a field has stood open (its start
  // delimiter seen, its end not) over more than Limit bytes.
  bool See(std::string_view Bytes);

  // Where the open field's start delimiter is, from 0.
  int64_t OpenedAt() const { return FOpenedAt; }

 private:
  std::string FStart;
  std::string FEnd;
  int64_t FLimit;
  std::string FWindow;    // the bytes not searched through yet, after the end of a delimiter split
  int64_t FWindowAt = 0;  // where FWindow begins in the template
  bool FInside = false;
  int64_t FOpenedAt = 0;
};

}  // namespace qxtool

#endif

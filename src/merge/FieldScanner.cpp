/*
 * Finds the next field lying wholly in a window: a start delimiter, then the first end delimiter
 * after it, both as offsets into the window.
 */
#include "merge/FieldScanner.h"

namespace qelsorbx {

TFieldAt TFieldScanner::FindFrom(std::string_view Window, size_t From,
                                 std::string_view StartDelim, std::string_view EndDelim) {
  if (StartDelim.empty() || EndDelim.empty()) return {};
  const size_t Start = search::SearchFrom(Window, StartDelim, From);
  if (Start == std::string_view::npos) return {};
  // Searching past the start delimiter keeps equal delimiters apart: with "%" for both, "a%b%"
  // gives 1 and 3.
  return FindEndFrom(Window, Start, Start + StartDelim.size(), EndDelim);
}

TFieldAt TFieldScanner::FindEndFrom(std::string_view Window, size_t Start, size_t From,
                                    std::string_view EndDelim) {
  const size_t End = search::SearchFrom(Window, EndDelim, From);
  // A start without its end in the window counts as no field.
  if (End == std::string_view::npos) return {};
  return {Start, End};
}

}  // namespace qelsorbx

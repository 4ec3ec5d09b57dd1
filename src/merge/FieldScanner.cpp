#include "merge/FieldScanner.h"

namespace qelsorbx {

TFieldAt TFieldScanner::FindFrom(std::string_view Window, size_t From) const {
  if (FStart.empty() || FEnd.empty()) return {};
  const size_t Start = search::SearchFrom(Window, FStart, From);
  if (Start == std::string_view::npos) return {};
  return FindEndFrom(Window, Start, Start + FStart.size());
}

TFieldAt TFieldScanner::FindEndFrom(std::string_view Window, size_t Start, size_t From) const {
  const size_t End = search::SearchFrom(Window, FEnd, From);
  if (End == std::string_view::npos) return {};
  return {Start, End};
}

}  // namespace qelsorbx

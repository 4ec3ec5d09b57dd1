/*
 * Searches a stream of byte chunks for the start and end delimiter in turn and reports when an
 * open field outgrows the limit, keeping only a short tail between calls.
 */
#include "FieldWatch.h"

#include <algorithm>
#include <utility>

namespace qxtool {

TFieldWatch::TFieldWatch(std::string Start, std::string End, int64_t Limit)
    : FStart(std::move(Start)), FEnd(std::move(End)), FLimit(Limit) {}

bool TFieldWatch::See(std::string_view Bytes) {
  FWindow.append(Bytes);
  size_t From = 0;
  for (;;) {
    const std::string& Wanted = FInside ? FEnd : FStart;
    const size_t Found = FWindow.find(Wanted, From);
    if (Found == std::string::npos) break;
    if (!FInside) FOpenedAt = FWindowAt + static_cast<int64_t>(Found);
    FInside = !FInside;
    From = Found + Wanted.size();
  }
  // Kept: what may begin a delimiter that the next bytes complete.
  const size_t Keep = std::max(FStart.size(), FEnd.size()) - 1;
  // From stops a matched delimiter's bytes from matching twice: with "<<" and ">>", "a<<" is cut
  // at 3, but "ab<" at 2.
  const size_t Cut = std::max(From, FWindow.size() > Keep ? FWindow.size() - Keep : 0);
  FWindow.erase(0, Cut);
  FWindowAt += static_cast<int64_t>(Cut);
  return !FInside || FWindowAt + static_cast<int64_t>(FWindow.size()) - FOpenedAt <= FLimit;
}

}  // namespace qxtool

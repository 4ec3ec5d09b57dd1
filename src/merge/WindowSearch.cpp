/*
 * Here is the out-of-line remainder of the delimiter and field searches, entered when the inline
 * first-block compare settles nothing or cannot be used. Control narrows from a few more vector
 * blocks to a plain pair search over the rest of the window. Offsets handed back count from the
 * start of the view passed in, so a search resumed further on needs its offset added back.
 */
#include "merge/WindowSearch.h"

#include <cstring>

namespace qelsorbx {
namespace search {

// Wanted must not be empty, and From must not exceed Text.size().
size_t SearchFrom(std::string_view Text, std::string_view Wanted, size_t From) {
  const size_t Length = Wanted.size();
  if (Text.size() < Length) return std::string_view::npos;
  const char* const At = Text.data();
  if (Length == 1) {
    const void* Found = std::memchr(At + From, Wanted[0], Text.size() - From);
    return Found ? static_cast<size_t>(static_cast<const char*>(Found) - At)
                 : std::string_view::npos;
  }
  // Bytes in which a candidate's first pair may lie: with 10 bytes of text and 4 wanted, the last
  // start is 6 and its pair ends at 7, so Span is 8. This also keeps the memcmp below inside Text.
  const size_t Span = Text.size() - Length + 2;
  while (From + 1 < Span) {
    const size_t K = From + platform::FindPair(At + From, Span - From, Wanted[0], Wanted[1]);
    if (K + 1 >= Span) break;
    if (Length == 2 || std::memcmp(At + K + 2, Wanted.data() + 2, Length - 2) == 0) return K;
    // Advancing one byte lets candidates overlap: "aab" in "aaab" fails at 0 and matches at 1.
    From = K + 1;
  }
  return std::string_view::npos;
}

}  // namespace search

TFieldAt TFieldScanner::FindPast(std::string_view Window) const {
  constexpr size_t kBlock = platform::kPairMaskWidth;
  constexpr size_t kBlocks = 4;
  size_t Block = kBlock;
  for (; Block < kBlocks * kBlock && Window.size() >= Block + FBlockFrom; Block += kBlock) {
    const size_t K = search::FirstOf(Window.data() + Block, FPairs.Masks(Window.data() + Block).A, FStart);
    if (K == kNone) continue;
    // The rest as the first block's search would go on from here.
    const TFieldAt Field = Find(Window.substr(Block + K));
    // Returned unshifted, since adding to kNone would wrap and look like a field.
    if (!Field.Found()) return Field;
    return {Field.Start + Block + K, Field.End + Block + K};
  }
  return FindFrom(Window, Block, FStart, FEnd);
}

TFieldAt TFieldScanner::FindFrom(std::string_view Window, size_t From,
                                 std::string_view StartDelim, std::string_view EndDelim) {
  if (StartDelim.empty() || EndDelim.empty()) return {};
  const size_t Start = search::SearchFrom(Window, StartDelim, From);
  if (Start == std::string_view::npos) return {};
  return FindEndFrom(Window, Start, Start + StartDelim.size(), EndDelim);
}

TFieldAt TFieldScanner::FindEndFrom(std::string_view Window, size_t Start, size_t From,
                                    std::string_view EndDelim) {
  const size_t End = search::SearchFrom(Window, EndDelim, From);
  // No later start delimiter could do better, so the search ends here.
  if (End == std::string_view::npos) return {};
  return {Start, End};
}

bool TFieldWalk::Pays(const TFieldScanner& Scanner, std::string_view Window) {
  if (!Scanner.FPaired) return false;
  TPlaces Places;
  const platform::TIndexed Sample =
      platform::IndexPairs(Window.data(), Window.size(), kSample, Scanner.FStart[0],
                           Scanner.FStart[1], Scanner.FEnd[0], Scanner.FEnd[1], Places.At, kRoom);
  // Multiplied out to avoid dividing by a zero count. With 1024 bytes sampled, 3 to 85 places pay.
  return Sample.Count * kIndexFrom <= 2 * Sample.To && Sample.Count * kIndexTo > 2 * Sample.To;
}

size_t TFieldWalk::Index(std::string_view Rest, char Start0, char Start1, char End0, char End1,
                         uint32_t* Places) {
  const platform::TIndexed Span = platform::IndexPairs(Rest.data(), Rest.size(), kSpan, Start0,
                                                       Start1, End0, End1, Places, kRoom);
  // Next stops only at this mark; the array's extra element holds it when all kRoom places are
  // used.
  Places[Span.Count] = kEndOfSpan;
  return Span.To;
}

}  // namespace qelsorbx

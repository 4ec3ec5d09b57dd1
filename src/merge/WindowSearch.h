// Searching a window, bytes that lie together in memory: for a delimiter (search::Search), the
// search of a stream's every view, and for a whole field (TFieldScanner), and the window's fields
// one after another (TFieldWalk), the merge loop's usual step. All compare vector blocks of
// candidate pairs (platform/ByteScan.h).
#ifndef QELSORBX_MERGE_WINDOWSEARCH_H
#define QELSORBX_MERGE_WINDOWSEARCH_H

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/ByteScan.h"

namespace qelsorbx {
namespace search {

// Search past the first From bytes of Text, which hold no occurrence (out of line).
size_t SearchFrom(std::string_view Text, std::string_view Wanted, size_t From);

// The first candidate of Mask, whose bits are where the first two bytes of Wanted (two or more
// bytes) begin at At, that the rest of Wanted follows; npos if none. REQUIRES: each candidate's
// whole length lies readable at At.
[[gnu::always_inline]] inline size_t FirstOf(const char* At, uint32_t Mask,
                                             std::string_view Wanted) {
  for (; Mask != 0; Mask &= Mask - 1) {
    const auto K = static_cast<size_t>(std::countr_zero(Mask));
    if (Wanted.size() == 2 || std::memcmp(At + K + 2, Wanted.data() + 2, Wanted.size() - 2) == 0)
      return K;
  }
  return std::string_view::npos;
}

// Where Wanted (not empty) first occurs in Text, or npos. Candidates are found by their first
// two bytes, a vector block at a time (platform::FindPair), and the rest of Wanted compared for
// each; a one-byte delimiter is found with memchr. In a dense template the next delimiter is
// mostly a few bytes away: the first block is compared in line, for less than a call costs.
[[gnu::always_inline]] inline size_t Search(std::string_view Text, std::string_view Wanted) {
  const size_t Length = Wanted.size();
  // The pairs that may begin an occurrence lie in the first Text.size() - Length + 2 bytes.
  if (Length < 2 || Text.size() < Length + platform::kPairMaskWidth - 1)
    return SearchFrom(Text, Wanted, 0);
  const char* const At = Text.data();
  const size_t K = FirstOf(At, platform::PairMask(At, Wanted[0], Wanted[1]), Wanted);
  return K != std::string_view::npos ? K : SearchFrom(Text, Wanted, platform::kPairMaskWidth);
}

}  // namespace search

// Where a field lies in a window: its start delimiter at Start, its end delimiter at End. Two
// words, so that it comes back in registers.
struct TFieldAt {
  static constexpr size_t kNone = std::string_view::npos;
  size_t Start = kNone;  // kNone: the window holds no whole field
  size_t End = 0;
  bool Found() const { return Start != kNone; }
};

// Set up once a merge for its two delimiters. Find gives what a search for the start delimiter
// and then one for the end delimiter, begun where the first ended, would find. Where both
// delimiters have two bytes or more, the first block of the window is compared for both at once
// (platform::TTwoPairs): in a dense template the field mostly lies in it whole.
class TFieldScanner {
 public:
  // REQUIRES: both strings outlive the scanner.
  TFieldScanner(std::string_view StartDelim, std::string_view EndDelim)
      : FStart(StartDelim),
        FEnd(EndDelim),
        FPaired(StartDelim.size() >= 2 && EndDelim.size() >= 2),
        FPairs(FPaired ? StartDelim[0] : '\0', FPaired ? StartDelim[1] : '\0',
               FPaired ? EndDelim[0] : '\0', FPaired ? EndDelim[1] : '\0'),
        FBlockFrom(std::max(StartDelim.size(), EndDelim.size()) + platform::kPairMaskWidth - 1) {}

  // The first whole field of Window. An empty delimiter never occurs.
  [[gnu::always_inline]] TFieldAt Find(std::string_view Window) const {
    if (!FPaired || Window.size() < FBlockFrom) return FindFrom(Window, 0, FStart, FEnd);
    const char* const At = Window.data();
    const platform::TPairMasks Masks = FPairs.Masks(At);
    const size_t K = search::FirstOf(At, Masks.A, FStart);
    if (K == kNone) return FindPast(Window);
    const size_t NameAt = K + FStart.size();
    // The end delimiter's candidates in the block from the name on; the block holds the whole
    // of each, since the window is at least FBlockFrom long.
    const uint32_t Ends = NameAt < platform::kPairMaskWidth ? Masks.B >> NameAt << NameAt : 0;
    size_t End = search::FirstOf(At, Ends, FEnd);
    if (End == kNone) {
      // Mostly the name is short: the block from the name on holds the end delimiter.
      const size_t From = std::max(NameAt, platform::kPairMaskWidth);
      if (Window.size() < NameAt + FBlockFrom) return FindEndFrom(Window, K, From, FEnd);
      End = search::FirstOf(At + NameAt, FPairs.Masks(At + NameAt).B, FEnd);
      if (End == kNone)
        return FindEndFrom(Window, K, NameAt + platform::kPairMaskWidth, FEnd);
      End += NameAt;
    }
    return {K, End};
  }

 private:
  static constexpr size_t kNone = TFieldAt::kNone;

  // Past the first block, which holds no start delimiter: a few blocks more, for in most
  // templates the next field is that near, then FindFrom. Out of line.
  TFieldAt FindPast(std::string_view Window) const;
  // Out of line: past the first blocks, or a window too short for them or a delimiter too short.
  // The start delimiter from From on; the end delimiter, after one at Start, from From on.
  static TFieldAt FindFrom(std::string_view Window, size_t From, std::string_view StartDelim,
                           std::string_view EndDelim);
  static TFieldAt FindEndFrom(std::string_view Window, size_t Start, size_t From,
                              std::string_view EndDelim);

  friend class TFieldWalk;

  std::string_view FStart;
  std::string_view FEnd;
  const bool FPaired;
  const platform::TTwoPairs FPairs;
  const size_t FBlockFrom;
};

// The fields of one window in order, found from a positions index (platform::IndexPairs) of the
// places where either delimiter's first two bytes occur, made a span at a time as the walk
// reaches it. Each field found costs a few compares of the listed places, whatever the bytes
// between, and the index a few instructions a place; delimiters of one byte, and empty ones, take
// the scanner's search.
class TFieldWalk {
 public:
  // The places one span lists, and how far a span reaches: the bytes indexed are still in the
  // nearest cache when their plain text is copied.
  static constexpr size_t kRoom = 256;
  static constexpr size_t kSpan = 4096;
  // The bytes a field, two places, for which the index pays (measured), and the bytes sampled
  // to judge it.
  static constexpr size_t kIndexFrom = 24;
  static constexpr size_t kIndexTo = 1024;
  static constexpr size_t kSample = 1024;
  // Where the places are listed: kept apart from the walk, whose few values then stay in
  // registers while the index is written.
  struct TPlaces {
    uint32_t At[kRoom + 1];
  };

  // REQUIRES: Scanner, Places and the bytes of Window outlive the walk.
  TFieldWalk(const TFieldScanner& Scanner, std::string_view Window, TPlaces& Places)
      : FScanner(Scanner),
        FWindow(Window),
        FStartDelim(Scanner.FStart),
        FEndDelim(Scanner.FEnd),
        FStart(Pair(Scanner.FStart)),
        FEnd(Pair(Scanner.FEnd)),
        FPlaces(Places.At),
        FAt(Places.At) {
    Places.At[0] = kEndOfSpan;
  }

  // The first whole field of Rest, the window's last bytes: what Scanner.Find(Rest) finds.
  // REQUIRES: Rest begins at or past the end delimiter of the field the last call found.
  [[gnu::always_inline]] TFieldAt Find(std::string_view Rest) {
    if (!FScanner.FPaired) return FScanner.Find(Rest);
    const auto From = static_cast<size_t>(Rest.data() - FWindow.data());
    const size_t Start = Next(From, FStart, FStartDelim);
    if (Start == kNone) return {};
    const size_t End = Next(Start + FStartDelim.size(), FEnd, FEndDelim);
    if (End == kNone) return {};
    return {Start - From, End - From};
  }

  // Whether the walk pays, against the scanner's search, for the fields of Window, judged by
  // the places in its first kSample bytes: the scanner finds a field in its first block for
  // less, and passes long plain text for less. Out of line.
  static bool Pays(const TFieldScanner& Scanner, std::string_view Window);

 private:
  static constexpr size_t kNone = TFieldAt::kNone;
  // Follows the last place listed: the walk has reached the end of the span.
  static constexpr uint32_t kEndOfSpan = UINT32_MAX;

  static uint16_t Pair(std::string_view Delimiter) {
    uint16_t Bytes = 0;
    if (Delimiter.size() >= 2) std::memcpy(&Bytes, Delimiter.data(), 2);
    return Bytes;
  }

  // The first place from From on where Wanted, whose first two bytes are Bytes, lies whole in
  // the window; kNone if none. Listed places before From, or of the other delimiter, are passed.
  [[gnu::always_inline]] size_t Next(size_t From, uint16_t Bytes, std::string_view Wanted) {
    size_t Least = From - FBase;
    for (;;) {
      const uint32_t Place = *FAt;
      if (Place == kEndOfSpan) [[unlikely]] {
        if (FIndexed + 1 >= FWindow.size()) return kNone;  // two bytes make a place
        FBase = std::max(From, FIndexed);
        FIndexed = FBase + Index(FWindow.substr(FBase), FStartDelim[0], FStartDelim[1],
                                 FEndDelim[0], FEndDelim[1], FPlaces);
        FAt = FPlaces;
        Least = From > FBase ? From - FBase : 0;
        continue;
      }
      if (Place >= Least) {
        const size_t At = FBase + Place;
        uint16_t Here;
        std::memcpy(&Here, FWindow.data() + At, 2);
        if (Here == Bytes &&
            (Wanted.size() == 2 ||
             (At + Wanted.size() <= FWindow.size() &&
              std::memcmp(FWindow.data() + At + 2, Wanted.data() + 2, Wanted.size() - 2) == 0))) {
          // The next search begins past it.
          ++FAt;
          return At;
        }
      }
      ++FAt;
    }
  }

  // Lists the places of the next span of Rest in Places, counted from Rest's start, and ends
  // the list; returns how far the span reached. Out of line.
  static size_t Index(std::string_view Rest, char Start0, char Start1, char End0, char End1,
                      uint32_t* Places);

  const TFieldScanner& FScanner;
  const std::string_view FWindow;
  const std::string_view FStartDelim;
  const std::string_view FEndDelim;
  const uint16_t FStart;  // the delimiters' first two bytes
  const uint16_t FEnd;
  uint32_t* const FPlaces;
  const uint32_t* FAt;  // the next place to look at
  size_t FBase = 0;     // where the places listed are counted from
  size_t FIndexed = 0;  // every place before it has been listed
};

}  // namespace qelsorbx

#endif

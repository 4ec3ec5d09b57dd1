#ifndef QELSORBX_MERGE_FINDDELIMITER_H
#define QELSORBX_MERGE_FINDDELIMITER_H

#include <bit>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "merge/WindowSearch.h"
#include "platform/Errors.h"
#include "streams/StreamKinds.h"

namespace qelsorbx {

class TPassed;

// Finds the first occurrence of Delimiter, byte for byte, that begins at or after the stream's
// position and lies wholly within the stream. Found: true, and the stream stands right after it.
// Not found: false, and the stream stands at its end (or where it stood, if that was already at
// or past the end). An empty delimiter is never found. The stream is searched in place, through
// views of the memory that holds its bytes; of each view only the last bytes are copied, to see
// an occurrence that begins in one view and ends in the next (and the bytes passed, if asked).
// If Passed is set, it receives the bytes passed over, or tells that it could not keep them all;
// the caller then reads them from the stream instead.
// Made for each kind of input the merge is built for (streams/StreamKinds.h). The search within
// the first view, nearly every one in a merge, is made in line; the rest of the search is not.
inline constexpr size_t kPassedLimit = 256;
template <BuiltInput TInput>
bool FindDelimiter(TInput& Stream, const std::string& Delimiter, TPassed* Passed = nullptr);
inline bool FindDelimiter(TInputStream& Stream, const std::string& Delimiter,
                          TPassed* Passed = nullptr) {
  return FindDelimiter<TInputStream>(Stream, Delimiter, Passed);
}

// The same for a stream that stands right after the occurrence Passed last told of, or at the
// Ahead() it was last given, and has not been read since. The search begins in the bytes the
// view held there, which the stream would hand out again, and asks for a view only if they do
// not hold Delimiter.
template <BuiltInput TInput>
bool FindDelimiterAfter(TInput& Stream, const std::string& Delimiter, TPassed& Passed);

namespace search {

// The search past First, the view it began in, which was searched without finding Wanted.
template <BuiltInput TInput>
bool FindAcrossViews(TInput& Stream, std::string_view Wanted, int64_t Position, int64_t Size,
                     std::string_view First, TPassed* Passed);

}  // namespace search

// The bytes a search passed over (those before the occurrence, or all the rest when there is
// none), when it could keep them: a view of the stream's own memory when they lay in the view
// the search began in, else a copy of them while they stay within kPassedLimit bytes.
class TPassed {
 public:
  // What a search that goes past its first view does with the bytes it passes, chosen once:
  // keep them while they stay within kPassedLimit (the caller reads them again from the stream
  // otherwise); for a stream that cannot be read again, keep them all however many, or write
  // them to Sink as they are passed (Whole() and InView() are then false).
  TPassed() = default;
  explicit TPassed(TOutputStream& Sink) : FSink(&Sink), FLimited(false) {}
  static TPassed KeepingAll() {
    TPassed Passed;
    Passed.FLimited = false;
    return Passed;
  }

  // True if Bytes() holds every byte passed over.
  bool Whole() const { return FWhole; }
  // True if they are a view of the stream, the one view the search began in.
  bool InView() const { return FInView; }
  // Valid until the stream searched is next read (see TInputStream::ReadView).
  std::string_view Bytes() const { return FBytes; }
  // The bytes after the occurrence found that the view held (none if the search went past its
  // first view); valid as long as Bytes().
  std::string_view Ahead() const { return FAhead; }

  // Ahead is the last part of Ahead(): the caller took the bytes before it itself and moved the
  // stream past them. The next search begins at Ahead.
  void SkipTo(std::string_view Ahead) { Keep({}, Ahead); }

 private:
  template <BuiltInput TInput>
  friend bool FindDelimiter(TInput&, const std::string&, TPassed*);
  template <BuiltInput TInput>
  friend bool FindDelimiterAfter(TInput&, const std::string&, TPassed&);
  template <BuiltInput TInput>
  friend bool search::FindAcrossViews(TInput&, std::string_view, int64_t, int64_t,
                                      std::string_view, TPassed*);

  void Keep(std::string_view View, std::string_view Ahead = {}) {
    FWhole = true;
    FInView = true;
    FBytes = View;
    FAhead = Ahead;
  }
  // Keeps the bytes of View around an occurrence at K of Length bytes. REQUIRES: it lies in View.
  void KeepAround(std::string_view View, size_t K, size_t Length) {
    Keep({View.data(), K}, {View.data() + K + Length, View.size() - K - Length});
  }
  // Begins a copy, after the search went past its first view.
  void BeginCopy() {
    FCopy.clear();
    Keep({});
    FInView = false;
    if (FSink) FWhole = false;
  }
  void Append(const char* Data, int64_t Count);

  std::string FCopy;
  TOutputStream* FSink = nullptr;
  bool FLimited = true;
  std::string_view FBytes;
  std::string_view FAhead;
  bool FWhole = true;
  bool FInView = true;
};

template <BuiltInput TInput>
[[gnu::always_inline]] inline bool FindDelimiter(TInput& Stream, const std::string& Delimiter,
                                                 TPassed* Passed) {
  const int64_t Position = Stream.Position();
  const int64_t Size = Stream.Size();
  if (Position >= Size) {
    if (Passed) Passed->Keep({});
    return false;
  }
  const std::string_view Wanted(Delimiter);
  const char* Data;
  const int64_t N = Stream.ReadView(Data, Size - Position);
  if (N == 0) {
    // A sequential stream has just found its end.
    if (Position < Stream.Size()) RaiseReadError();
    if (Passed) Passed->Keep({});
    return false;
  }
  // Most searches end within the view they began in; the bytes passed are then the view's own.
  const std::string_view View(Data, static_cast<size_t>(N));
  const size_t K = Wanted.empty() ? std::string_view::npos : search::Search(View, Wanted);
  if (K != std::string_view::npos) {
    if (Passed) Passed->KeepAround(View, K, Wanted.size());
    Stream.SetPosition(Position + static_cast<int64_t>(K + Wanted.size()));
    return true;
  }
  if (Position + N == Size) {
    if (Passed) Passed->Keep(View);
    return false;
  }
  return search::FindAcrossViews(Stream, Wanted, Position, Size, View, Passed);
}

template <BuiltInput TInput>
[[gnu::always_inline]] inline bool FindDelimiterAfter(TInput& Stream,
                                                      const std::string& Delimiter,
                                                      TPassed& Passed) {
  const std::string_view Ahead = Passed.Ahead();
  const size_t K = Delimiter.empty() ? std::string_view::npos : search::Search(Ahead, Delimiter);
  if (K == std::string_view::npos) return FindDelimiter(Stream, Delimiter, &Passed);
  Passed.KeepAround(Ahead, K, Delimiter.size());
  Stream.SetPosition(Stream.Position() + static_cast<int64_t>(K + Delimiter.size()));
  return true;
}

namespace search {
#define QX_FIND_ACROSS_VIEWS(TInput, Extern)                                          \
  Extern template bool FindAcrossViews(TInput&, std::string_view, int64_t, int64_t, \
                                       std::string_view, TPassed*);
QX_EACH_INPUT_KIND(QX_FIND_ACROSS_VIEWS, extern)
}  // namespace search

}  // namespace qelsorbx

#endif

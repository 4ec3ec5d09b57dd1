#ifndef QELSORBX_MERGE_FINDDELIMITER_H
#define QELSORBX_MERGE_FINDDELIMITER_H

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/BufferedStream.h"
#include "platform/MemoryStream.h"
#include "platform/Stream.h"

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
// Made for the two kinds of stream a merge reads, whose small calls are then direct, and for
// any other as a TStream.
inline constexpr size_t kPassedLimit = 256;
template <class TInput>
concept DirectInput = std::same_as<TInput, TMemoryStream> ||
                      std::same_as<TInput, TBufferedReader> || std::same_as<TInput, TStream>;
template <DirectInput TInput>
bool FindDelimiter(TInput& Stream, const std::string& Delimiter, TPassed* Passed = nullptr);
inline bool FindDelimiter(TStream& Stream, const std::string& Delimiter,
                          TPassed* Passed = nullptr) {
  return FindDelimiter<TStream>(Stream, Delimiter, Passed);
}

// The bytes a search passed over (those before the occurrence, or all the rest when there is
// none), when it could keep them: a view of the stream's own memory when they lay in the view
// the search began in, else a copy of them while they stay within kPassedLimit bytes.
class TPassed {
 public:
  // True if Bytes() holds every byte passed over.
  bool Whole() const { return FWhole; }
  // Valid until the stream searched is next read (see TStream::ReadView).
  std::string_view Bytes() const { return FBytes; }
  // The bytes after the occurrence found that the view held (none if the search went past its
  // first view); valid as long as Bytes().
  std::string_view Ahead() const { return FAhead; }

 private:
  template <DirectInput TInput>
  friend bool FindDelimiter(TInput&, const std::string&, TPassed*);
  void Begin();
  void Keep(std::string_view View, std::string_view Ahead = {});
  void Append(const char* Data, int64_t Count);

  std::string FCopy;
  std::string_view FBytes;
  std::string_view FAhead;
  bool FWhole = true;
};

// Finds in View, without a stream, the first field: Name is what lies between the first StartDelim
// and the first EndDelim after it. False if View does not hold a whole one.
bool FieldIn(std::string_view View, const std::string& StartDelim, const std::string& EndDelim,
             std::string_view& Name);

extern template bool FindDelimiter(TStream&, const std::string&, TPassed*);
extern template bool FindDelimiter(TMemoryStream&, const std::string&, TPassed*);
extern template bool FindDelimiter(TBufferedReader&, const std::string&, TPassed*);

}  // namespace qelsorbx

#endif

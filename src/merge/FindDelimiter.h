#ifndef QELSORBX_MERGE_FINDDELIMITER_H
#define QELSORBX_MERGE_FINDDELIMITER_H

#include <cstddef>
#include <string>

#include "platform/Stream.h"

namespace qelsorbx {

// Finds the first occurrence of Delimiter, byte for byte, that begins at or after the stream's
// position and lies wholly within the stream. Found: true, and the stream stands right after it.
// Not found: false, and the stream stands at its end (or where it stood, if that was already at
// or past the end). An empty delimiter is never found. The stream is searched in place, through
// views of the memory that holds its bytes; of each view only the last bytes are copied, to see
// an occurrence that begins in one view and ends in the next (and the bytes passed, if asked).
// If Passed is set, the bytes passed over (those before the occurrence, or all the rest when
// there is none) are appended to it as long as it stays within kPassedLimit bytes; once some do
// not fit, no more are taken, and the caller reads them from the stream instead.
inline constexpr size_t kPassedLimit = 256;
bool FindDelimiter(TStream& Stream, const std::string& Delimiter, std::string* Passed = nullptr);

}  // namespace qelsorbx

#endif

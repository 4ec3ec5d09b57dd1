#ifndef QELSORBX_MERGE_FINDDELIMITER_H
#define QELSORBX_MERGE_FINDDELIMITER_H

#include <string>

#include "platform/Stream.h"

namespace qelsorbx {

// Finds the first occurrence of Delimiter, byte for byte, that begins at or after the stream's
// position and lies wholly within the stream. Found: true, and the stream stands right after it.
// Not found: false, and the stream stands at its end (or where it stood, if that was already at
// or past the end). An empty delimiter is never found. The stream is searched in place, through
// views of the memory that holds its bytes: nothing is copied but the last bytes of each view,
// to see an occurrence that begins in one view and ends in the next.
bool FindDelimiter(TStream& Stream, const std::string& Delimiter);

}  // namespace qelsorbx

#endif

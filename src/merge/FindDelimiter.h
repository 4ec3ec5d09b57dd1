#ifndef QELSORBX_MERGE_FINDDELIMITER_H
#define QELSORBX_MERGE_FINDDELIMITER_H

#include <string>

#include "platform/Stream.h"

namespace qelsorbx {

// Finds the first occurrence of Delimiter, byte for byte, that begins at or after the stream's
// position and lies wholly within the stream. Found: true, and the stream stands right after it.
// Not found: false, and the stream stands at its end (or where it stood, if that was already at
// or past the end). An empty delimiter is never found. The stream is read in pieces of at least
// 1,024 bytes.
bool FindDelimiter(TStream& Stream, const std::string& Delimiter);

}  // namespace qelsorbx

#endif

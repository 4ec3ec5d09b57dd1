/*
 * Moves an exact number of bytes through ReadView, whose views may be shorter than asked, hence
 * the loops.
 */
#include "streams/Stream.h"

#include <cstring>

#include "platform/Errors.h"

namespace qelsorbx {

void TInputStream::ReadBuffer(void* Buffer, int64_t Count) {
  auto* To = static_cast<char*>(Buffer);
  while (Count > 0) {
    const char* Data;
    const int64_t N = ReadView(Data, Count);
    if (N == 0) RaiseReadError();
    std::memcpy(To, Data, static_cast<size_t>(N));
    To += N;
    Count -= N;
  }
}

void TOutputStream::CopyFrom(TInputStream& Source, int64_t Count) {
  while (Count > 0) {
    const char* Data;
    const int64_t N = Source.ReadView(Data, Count);
    if (N == 0) RaiseReadError();
    // Written out before the next ReadView, which may invalidate Data; earlier pieces stay written
    // if that read raises.
    WriteBuffer(Data, N);
    Count -= N;
  }
}

}  // namespace qelsorbx

#include "HostStream.h"

namespace qelsorbx {

int64_t THostStream::Read(void* Buffer, int32_t Count) {
  return CallHost(FAbort, [&] { return FStream.Read(FStream.Self, Buffer, Count); });
}

int64_t THostStream::Write(const void* Buffer, int32_t Count) {
  return CallHost(FAbort, [&] { return FStream.Write(FStream.Self, Buffer, Count); });
}

int64_t THostStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  // An output stream may come without Seek: the merge never needs one.
  if (!FStream.Seek) return -1;
  return CallHost(FAbort,
                  [&] { return FStream.Seek(FStream.Self, Offset, static_cast<int32_t>(Origin)); });
}

}  // namespace qelsorbx

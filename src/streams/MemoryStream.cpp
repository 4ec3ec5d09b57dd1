#include "streams/MemoryStream.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "platform/Errors.h"

namespace qelsorbx {

TMemoryStream::TMemoryStream(TByteBuffer Content, int64_t Limit)
    : FData(std::move(Content)), FLimit(Limit) {}

void TMemoryStream::Reserve(int64_t Bytes) noexcept {
  // Room a smaller output leaves unused costs address space, which a 32-bit host may need:
  // there, beyond 64 MiB, the copies saved are few next to the bytes written. Elsewhere pages
  // not written cost nothing.
  constexpr int64_t kMostReserved = sizeof(void*) >= 8 ? INT64_MAX : int64_t{64} << 20;
  const int64_t Room = std::min({Bytes, FLimit, kMostReserved});
  if (Room <= 0) return;
  try {
    FData.Reserve(static_cast<size_t>(Room));
  } catch (const std::exception&) {
    // Growing as it is written then fails only if the content itself does not fit.
  }
}

void TMemoryStream::WriteElsewhere(const void* Buffer, int64_t Count) {
  if (Count <= 0) return;
  if (FPosition > FLimit - Count) RaiseMemoryStreamFull();
  try {
    // A position past the end leaves zero bytes between.
    FData.Write(static_cast<size_t>(FPosition), static_cast<const char*>(Buffer),
                static_cast<size_t>(Count));
  } catch (const std::bad_alloc&) {
    RaiseMemoryStreamFull();
  }
  FPosition += Count;
}

}  // namespace qelsorbx

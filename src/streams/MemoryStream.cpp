#include "streams/MemoryStream.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "platform/Errors.h"

namespace qelsorbx {

TMemoryStream::TMemoryStream(std::string Content, int64_t Limit)
    : FData(std::move(Content)), FLimit(Limit) {}

void TMemoryStream::Reserve(int64_t Bytes) noexcept {
  // Beyond this the copies saved are few next to the bytes written, and room that a smaller
  // output leaves unused would cost address space a 32-bit host may need.
  constexpr int64_t kMostReserved = int64_t{64} << 20;
  const int64_t Room = std::min({Bytes, FLimit, kMostReserved});
  if (Room <= 0) return;
  try {
    FData.reserve(static_cast<size_t>(Room));
  } catch (const std::exception&) {
    // Growing as it is written then fails only if the content itself does not fit.
  }
}

void TMemoryStream::WriteBuffer(const void* Buffer, int64_t Count) {
  if (Count <= 0) return;
  if (FPosition > FLimit - Count) RaiseMemoryStreamFull();
  const auto* From = static_cast<const char*>(Buffer);
  const auto At = static_cast<size_t>(FPosition);
  const auto N = static_cast<size_t>(Count);
  try {
    // Appending grows the capacity geometrically, so a long run of writes costs linear time.
    if (At == FData.size()) {
      FData.append(From, N);
    } else {
      if (At > FData.size()) FData.resize(At, '\0');
      const size_t Overlap = std::min(N, FData.size() - At);
      FData.replace(At, Overlap, From, Overlap);
      FData.append(From + Overlap, N - Overlap);
    }
  } catch (const std::bad_alloc&) {
    RaiseMemoryStreamFull();
  } catch (const std::length_error&) {
    RaiseMemoryStreamFull();
  }
  FPosition += Count;
}

}  // namespace qelsorbx

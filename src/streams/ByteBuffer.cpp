#include "streams/ByteBuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace qelsorbx {

TByteBuffer::TByteBuffer(std::string_view Bytes) { Write(0, Bytes.data(), Bytes.size()); }

void TByteBuffer::Reserve(size_t Bytes) {
  if (Bytes < FRoom) return;
  if (Bytes >= SIZE_MAX / 2 - kCopySlack) throw std::bad_alloc();
  std::unique_ptr<char[]> Grown(new char[Bytes + 1 + kCopySlack]);
  if (FSize) std::memcpy(Grown.get(), FData.get(), FSize);
  Grown[FSize] = '\0';
  FData.swap(Grown);
  FRoom = Bytes + 1;
}

void TByteBuffer::Write(size_t At, const char* From, size_t Count) {
  if (Count == 0) return;
  if (At >= SIZE_MAX / 2 || Count >= SIZE_MAX / 2 - At) throw std::bad_alloc();
  const size_t End = At + Count;
  // Doubling: a long run of appends moves each byte a few times at most. Near the largest room
  // the doubling stops short, so that a run that fits is not refused for it.
  if (End >= FRoom) Reserve(std::max({End, std::min(2 * FRoom, SIZE_MAX / 2 - 1), size_t{4096}}));
  if (At > FSize) std::memset(FData.get() + FSize, 0, At - FSize);
  std::memcpy(FData.get() + At, From, Count);
  if (End > FSize) {
    FSize = End;
    FData[FSize] = '\0';
  }
}

}  // namespace qelsorbx

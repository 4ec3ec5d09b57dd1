#include "streams/ByteBuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace qelsorbx {
namespace {

// Pages are prepared this far ahead of the appends at least: few calls, and at most this much
// prepared and left unused at the end.
constexpr size_t kPreparedAhead = 1024 * 1024;

}  // namespace

TByteBuffer::TByteBuffer(std::string_view Bytes) { Write(0, Bytes.data(), Bytes.size()); }

TByteBuffer::~TByteBuffer() { platform::FreeBuffer(FMemory); }

void TByteBuffer::Reserve(size_t Bytes) {
  if (Bytes < Capacity()) return;
  if (Bytes >= SIZE_MAX / 2 - kCopySlack) throw std::bad_alloc();
  if (FMemory.Data)
    platform::GrowBuffer(FMemory, FSize + 1, Bytes + 1 + kCopySlack);  // with the zero byte
  else
    FMemory = platform::AllocateBuffer(Bytes + 1 + kCopySlack);
  FMemory.Data[FSize] = '\0';
  SetRoom();
}

void TByteBuffer::Write(size_t At, const char* From, size_t Count) {
  if (Count == 0) return;
  if (At >= SIZE_MAX / 2 || Count >= SIZE_MAX / 2 - At) throw std::bad_alloc();
  const size_t End = At + Count;
  // Doubling: a long run of appends moves each byte a few times at most. Near the largest room
  // the doubling stops short, so that a run that fits is not refused for it.
  if (End >= Capacity())
    Reserve(std::max({End, std::min(2 * Capacity(), SIZE_MAX / 2 - 1), size_t{4096}}));
  if (End >= FRoom) {
    platform::PrepareBuffer(FMemory, std::max(End + 1, FRoom + kPreparedAhead) + kCopySlack);
    SetRoom();
  }
  if (At > FSize) std::memset(FMemory.Data + FSize, 0, At - FSize);
  std::memcpy(FMemory.Data + At, From, Count);
  if (End > FSize) {
    FSize = End;
    FMemory.Data[FSize] = '\0';
  }
}

}  // namespace qelsorbx

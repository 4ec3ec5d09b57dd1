// A growable run of bytes whose appends that fit the room held are made in line.
#ifndef QELSORBX_STREAMS_BYTEBUFFER_H
#define QELSORBX_STREAMS_BYTEBUFFER_H

#include <cstddef>
#include <string_view>
#include <utility>

#include "platform/CopyBytes.h"
#include "platform/Platform.h"

namespace qelsorbx {

class TByteBuffer {
 public:
  TByteBuffer() = default;
  // A copy of Bytes. Raises std::bad_alloc.
  explicit TByteBuffer(std::string_view Bytes);
  TByteBuffer(TByteBuffer&& Other) noexcept { Swap(Other); }
  TByteBuffer& operator=(TByteBuffer&& Other) noexcept {
    Swap(Other);
    return *this;
  }
  ~TByteBuffer();

  size_t size() const { return FSize; }
  // Followed by a zero byte.
  const char* data() const { return FMemory.Data ? FMemory.Data : ""; }
  std::string_view View() const { return {data(), FSize}; }

  // Room for Bytes in all without moving. Raises std::bad_alloc, changing nothing.
  void Reserve(size_t Bytes);
  // Puts Count bytes at At, growing the run as needed; bytes between the end and At are zero.
  // Raises std::bad_alloc, changing nothing.
  void Write(size_t At, const char* From, size_t Count);
  // Appends Count bytes if the room already prepared takes them; false if it does not.
  [[gnu::always_inline]] bool AppendInRoom(const char* From, size_t Count) {
    if (Count >= FRoom - FSize) return false;
    CopyBytes(FMemory.Data + FSize, From, Count);
    FSize += Count;
    FMemory.Data[FSize] = '\0';
    return true;
  }
  // AppendInRoom for bytes followed by kCopySlack readable ones: a short run is copied in
  // fixed-width blocks, into the slack where they run past its end.
  [[gnu::always_inline]] bool AppendPadded(const char* From, size_t Count) {
    if (Count > kMostBlockCopy || Count >= FRoom - FSize) return AppendInRoom(From, Count);
    CopyBlocks(FMemory.Data + FSize, From, Count);
    FSize += Count;
    FMemory.Data[FSize] = '\0';
    return true;
  }

 private:
  void Swap(TByteBuffer& Other) noexcept {
    std::swap(FMemory, Other.FMemory);
    std::swap(FSize, Other.FSize);
    std::swap(FRoom, Other.FRoom);
  }

  // The bytes the content and its zero byte may take; kCopySlack more follow them.
  size_t Capacity() const { return FMemory.Data ? FMemory.Bytes - kCopySlack : 0; }
  // The room after Reserve or PrepareBuffer: what is prepared, up to the capacity.
  void SetRoom() { FRoom = FMemory.Prepared < Capacity() ? FMemory.Prepared : Capacity(); }

  // More bytes than FSize, so that a zero byte follows the content, and kCopySlack more. The
  // rest is not filled: a large run's pages are prepared in bulk ahead of the appends, which
  // are made in line within the first FRoom bytes (FSize < FRoom once anything is written).
  platform::TBufferMemory FMemory;
  size_t FSize = 0;
  size_t FRoom = 0;
};

}  // namespace qelsorbx

#endif

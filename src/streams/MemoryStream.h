// A growable stream in memory: the template handed over as text, and the output handed back.
#ifndef QELSORBX_STREAMS_MEMORYSTREAM_H
#define QELSORBX_STREAMS_MEMORYSTREAM_H

#include <cstdint>
#include <string_view>

#include "streams/ByteBuffer.h"
#include "streams/Stream.h"

namespace qelsorbx {

// An input and an output: the merge reads one and writes another.
class TMemoryStream final : public TInputStream, public TOutputStream {
 public:
  // Largest content a host can be handed: its lengths are signed 32-bit.
  static constexpr int64_t kDefaultLimit = INT32_MAX;

  // Starts with Content at position 0. Writes that would take the size past Limit raise
  // "Out of memory while expanding memory stream".
  explicit TMemoryStream(TByteBuffer Content = {}, int64_t Limit = kDefaultLimit);
  // Starts with a copy of Content. Raises std::bad_alloc.
  explicit TMemoryStream(std::string_view Content, int64_t Limit = kDefaultLimit)
      : TMemoryStream(TByteBuffer(Content), Limit) {}

  static constexpr bool kPaddedViews = true;  // the buffer's own slack

  int64_t Position() override { return FPosition; }
  void SetPosition(int64_t Position) override { FPosition = Position; }
  int64_t Size() override { return static_cast<int64_t>(FData.size()); }
  int64_t ReadView(const char*& Data, int64_t Count) override {
    const int64_t Available = Size() - FPosition;
    if (FPosition < 0 || Available <= 0 || Count <= 0) return 0;
    const int64_t N = Count < Available ? Count : Available;
    Data = FData.data() + FPosition;
    FPosition += N;
    return N;
  }
  // The usual case, an append that fits in the room held, is made in line: the merge loop
  // makes two a field.
  [[gnu::always_inline]] void WriteBuffer(const void* Buffer, int64_t Count) override {
    if (Count > 0 && FPosition == Size() && Count <= FLimit - FPosition &&
        FData.AppendInRoom(static_cast<const char*>(Buffer), static_cast<size_t>(Count))) {
      FPosition += Count;
      return;
    }
    WriteElsewhere(Buffer, Count);
  }
  // WriteBuffer for bytes followed by kCopySlack readable ones.
  [[gnu::always_inline]] void WritePadded(const char* From, int64_t Count) {
    if (FPosition == Size() && Count <= FLimit - FPosition &&
        FData.AppendPadded(From, static_cast<size_t>(Count))) {
      FPosition += Count;
      return;
    }
    WriteElsewhere(From, Count);
  }
  bool Buffers(int64_t) const override { return true; }
  // Holds nothing back.
  void Flush() override {}

  // Makes room for the content to grow to Bytes (at most the limit, and at most 64 MiB in a
  // 32-bit process) without moving, if memory allows; changes nothing else.
  void Reserve(int64_t Bytes) noexcept;

  // The whole content, followed by a zero byte.
  std::string_view Content() const { return FData.View(); }

 private:
  void WriteElsewhere(const void* Buffer, int64_t Count);

  TByteBuffer FData;
  int64_t FPosition = 0;
  int64_t FLimit;
};

}  // namespace qelsorbx

#endif

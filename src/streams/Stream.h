// The byte streams the engine reads and writes, in two roles: an input with a position and a
// size in 64-bit offsets, read through views of the memory that holds the bytes near its
// position rather than by copying into the caller's buffer; and an output that takes bytes at
// its end and raises on a shortfall.
#ifndef QELSORBX_STREAMS_STREAM_H
#define QELSORBX_STREAMS_STREAM_H

#include <cstdint>

namespace qelsorbx {

class TInputStream {
 public:
  virtual ~TInputStream() = default;

  virtual int64_t Position() = 0;
  virtual void SetPosition(int64_t Position) = 0;
  virtual int64_t Size() = 0;

  // True if the stream can be read only once, from start to end, such as a pipe: it keeps just
  // the bytes near its position to be read again, and learns its size only when a read reaches
  // the end. Until then Size() is INT64_MAX; reading at the end then gives 0 and makes Size()
  // the true size.
  virtual bool Sequential() const { return false; }

  // Makes up to Count bytes at the position readable at Data and moves the position past them.
  // Returns how many; 0 only at or beyond the end. Data is valid until the stream is next read:
  // asking or setting the position or the size leaves it valid.
  virtual int64_t ReadView(const char*& Data, int64_t Count) = 0;
  // True for a kind of stream whose views are followed by kCopySlack more readable bytes
  // (platform/CopyBytes.h), which fixed-width copies of them may read.
  static constexpr bool kPaddedViews = false;

  // Leaves the underlying object (the position of a borrowed stream) where this stream stands;
  // raises if that fails. Streams do the same, silently, when destroyed.
  virtual void Flush() {}

  // Reads exactly Count bytes, or raises "Stream read error".
  void ReadBuffer(void* Buffer, int64_t Count);
};

class TOutputStream {
 public:
  virtual ~TOutputStream() = default;

  // Writes all Count bytes, or raises "Stream write error".
  virtual void WriteBuffer(const void* Buffer, int64_t Count) = 0;

  // True if writing Count bytes now would only take them into memory, calling no one (no host,
  // no system), so that the bytes need not outlive a call the write could make.
  virtual bool Buffers(int64_t /*Count*/) const { return false; }

  // Delivers what is still held back to the underlying object; raises if that fails. Streams do
  // the same, silently, when destroyed.
  virtual void Flush() {}

  // Copies exactly Count bytes from Source's position.
  void CopyFrom(TInputStream& Source, int64_t Count);
};

}  // namespace qelsorbx

#endif

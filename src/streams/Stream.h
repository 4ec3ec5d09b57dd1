// The byte streams the engine reads and writes: a position and a size in 64-bit offsets, exact
// reads and writes that raise on a shortfall, and copying between streams. Every stream the
// engine meets holds the bytes near its position in memory, so reading is done through views of
// that memory rather than by copying into the caller's buffer.
#ifndef QELSORBX_STREAMS_STREAM_H
#define QELSORBX_STREAMS_STREAM_H

#include <cstdint>

#include "platform/Files.h"

namespace qelsorbx {

using platform::TSeekOrigin;

class TStream {
 public:
  virtual ~TStream() = default;

  virtual int64_t Position() = 0;
  virtual void SetPosition(int64_t Position) = 0;
  virtual int64_t Size() = 0;

  // True if the stream can be read only once, from start to end, such as a pipe: it keeps just
  // the bytes near its position to be read again, and learns its size only when a read reaches
  // the end. Until then Size() is INT64_MAX; reading at the end then gives 0 and makes Size()
  // the true size.
  virtual bool Sequential() const { return false; }

  // Makes up to Count bytes at the position readable at Data and moves the position past them.
  // Returns how many; 0 only at or beyond the end. Data is valid until the stream is next read
  // or written: asking or setting the position or the size leaves it valid.
  virtual int64_t ReadView(const char*& Data, int64_t Count) = 0;

  // Writes all Count bytes at the position, or raises "Stream write error".
  virtual void WriteBuffer(const void* Buffer, int64_t Count) = 0;

  // True if writing Count bytes now would only take them into memory, calling no one (no host,
  // no system), so that the bytes need not outlive a call the write could make.
  virtual bool Buffers(int64_t /*Count*/) const { return false; }

  // Delivers what is still held back (buffered output, the position of a borrowed stream) to
  // the underlying object; raises if that fails. Streams do the same, silently, when destroyed.
  virtual void Flush() {}

  // Reads exactly Count bytes, or raises "Stream read error".
  void ReadBuffer(void* Buffer, int64_t Count);

  // Copies exactly Count bytes from Source's position to this stream's.
  void CopyFrom(TStream& Source, int64_t Count);
};

}  // namespace qelsorbx

#endif

// Streams over a raw stream (a file or a host's stream object) that read and write it in large
// pieces, so that the engine's small reads, seeks back and writes cost no call each.
#ifndef QELSORBX_STREAMS_BUFFEREDSTREAM_H
#define QELSORBX_STREAMS_BUFFEREDSTREAM_H

#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/CopyBytes.h"
#include "streams/RawStream.h"
#include "streams/Stream.h"

namespace qelsorbx {

inline constexpr int32_t kStreamBufferSize = 64 * 1024;

// An input. Starts at the raw stream's position; every failure of the raw stream, and a read
// that ends before the size the stream reported, raises "Stream read error". The size is taken
// once, when first asked. On Flush and destruction the raw stream is left at the position.
// The piece read before the current one is kept too, so the merge's seeks back to the text it
// has just searched read nothing again unless that text is longer than a piece.
// A Sequential reader is for a raw stream that cannot seek: it is never sought, positions count
// from 0 where it stood, and it is read until a read returns fewer bytes than asked, which is
// its end. Only the bytes of the two pieces can be read again; the raw stream is left where the
// reads left it.
class TBufferedReader final : public TInputStream {
 public:
  enum class TAccess { Seekable, Sequential };
  explicit TBufferedReader(std::unique_ptr<TRawStream> Raw,
                           TAccess Access = TAccess::Seekable);
  ~TBufferedReader() override;

  static constexpr bool kPaddedViews = true;

  int64_t Position() override { return FPosition; }
  void SetPosition(int64_t Position) override { FPosition = Position; }
  int64_t Size() override { return FSize >= 0 ? FSize : TakeSize(); }
  bool Sequential() const override { return FSequential; }
  // The usual case, a view of the piece last read, is made in line.
  int64_t ReadView(const char*& Data, int64_t Count) override {
    const TPiece& Piece = FPieces[FNewest];
    if (Count <= 0 || !Piece.Holds(FPosition)) return ReadViewElsewhere(Data, Count);
    const int64_t N = Piece.View(FPosition, Count, Data);
    FPosition += N;
    return N;
  }
  void Flush() override;

 private:
  int64_t ReadViewElsewhere(const char*& Data, int64_t Count);
  int64_t TakeSize();

  struct TPiece {
    std::unique_ptr<char[]> Data;  // kStreamBufferSize bytes and kCopySlack more
    int64_t Start = 0;
    int64_t Length = 0;
    bool Holds(int64_t Position) const {
      return Position >= Start && Position < Start + Length;
    }
    // Makes up to Count bytes at Position readable at At, followed by kCopySlack bytes more.
    // REQUIRES: Holds(Position).
    int64_t View(int64_t Position, int64_t Count, const char*& At) const {
      const int64_t Left = Start + Length - Position;
      At = Data.get() + (Position - Start);
      return Count < Left ? Count : Left;
    }
  };

  // Reads the piece at the position into the older of the two.
  TPiece& Fill();

  std::unique_ptr<TRawStream> FRaw;
  const bool FSequential;
  TPiece FPieces[2];
  int FNewest = 0;
  int64_t FRawPosition = 0;
  int64_t FPosition = 0;
  int64_t FSize = -1;
};

// An output, written sequentially from the raw stream's position. Every failure of the raw
// stream raises "Stream write error". The raw stream is never sought, so a host's stream that
// cannot seek serves as an output.
class TBufferedWriter final : public TOutputStream {
 public:
  explicit TBufferedWriter(std::unique_ptr<TRawStream> Raw);
  ~TBufferedWriter() override;

  // The usual case, a write that fits in the buffer, is made in line, always: the merge loop
  // makes two a field.
  [[gnu::always_inline]] void WriteBuffer(const void* Buffer, int64_t Count) override {
    if (Count <= 0 || !Buffers(Count)) return WriteThrough(Buffer, Count);
    WriteInRoom(static_cast<const char*>(Buffer), Count);
  }
  bool Buffers(int64_t Count) const override { return Count <= static_cast<int64_t>(Room()); }
  // WriteBuffer for Count bytes the buffer takes. REQUIRES: Buffers(Count).
  [[gnu::always_inline]] void WriteInRoom(const char* From, int64_t Count) {
    CopyBytes(FBuffer.get() + FBufferLength, From, static_cast<size_t>(Count));
    FBufferLength += static_cast<size_t>(Count);
  }
  // WriteInRoom for bytes followed by kCopySlack readable ones: a short write is copied in
  // fixed-width blocks, into the buffer's slack where it runs past their end.
  // REQUIRES: Buffers(Count).
  [[gnu::always_inline]] void WritePaddedInRoom(const char* From, int64_t Count) {
    const auto Bytes = static_cast<size_t>(Count);
    if (Bytes > kMostBlockCopy) return WriteInRoom(From, Count);
    CopyBlocks(FBuffer.get() + FBufferLength, From, Bytes);
    FBufferLength += Bytes;
  }
  // WriteBuffer for bytes followed by kCopySlack readable ones.
  [[gnu::always_inline]] void WritePadded(const char* From, int64_t Count) {
    // Compared in one word on a 32-bit system too; a negative Count takes the plain write.
    if (static_cast<size_t>(Count) > Room()) return WriteBuffer(From, Count);
    WritePaddedInRoom(From, Count);
  }
  void Flush() override;

 private:
  size_t Room() const { return kStreamBufferSize - FBufferLength; }
  void WriteThrough(const void* Buffer, int64_t Count);
  void WriteRaw(const char* Data, int64_t Count);

  std::unique_ptr<TRawStream> FRaw;
  // kStreamBufferSize bytes and kCopySlack more.
  std::unique_ptr<char[]> FBuffer;
  size_t FBufferLength = 0;  // at most kStreamBufferSize
};

}  // namespace qelsorbx

#endif

// Streams over a raw stream (a file or a host's stream object) that read and write it in large
// pieces, so that the engine's small reads, seeks back and writes cost no call each.
#ifndef QELSORBX_PLATFORM_BUFFEREDSTREAM_H
#define QELSORBX_PLATFORM_BUFFEREDSTREAM_H

#include <cstdint>
#include <memory>

#include "platform/Platform.h"
#include "platform/Stream.h"

namespace qelsorbx {

inline constexpr int32_t kStreamBufferSize = 64 * 1024;

// An input. Starts at the raw stream's position; every failure of the raw stream, and a read
// that ends before the size the stream reported, raises "Stream read error". The size is taken
// once, when first asked. On Flush and destruction the raw stream is left at the position.
class TBufferedReader final : public TStream {
 public:
  explicit TBufferedReader(std::unique_ptr<platform::TRawStream> Raw);
  ~TBufferedReader() override;

  int64_t Position() override { return FPosition; }
  void SetPosition(int64_t Position) override { FPosition = Position; }
  int64_t Size() override;
  int64_t ReadView(const char*& Data, int64_t Count) override;
  void WriteBuffer(const void* Buffer, int64_t Count) override;
  void Flush() override;

 private:
  void Fill();

  std::unique_ptr<platform::TRawStream> FRaw;
  std::unique_ptr<char[]> FBuffer;
  int64_t FRawPosition;
  int64_t FPosition;
  int64_t FSize = -1;
  int64_t FBufferStart = 0;
  int64_t FBufferLength = 0;
};

// An output, written sequentially from the raw stream's position. Every failure of the raw
// stream raises "Stream write error". The raw stream is not sought unless the position or size
// is asked, so a host's stream that cannot seek serves as an output.
class TBufferedWriter final : public TStream {
 public:
  explicit TBufferedWriter(std::unique_ptr<platform::TRawStream> Raw);
  ~TBufferedWriter() override;

  int64_t Position() override;
  void SetPosition(int64_t Position) override;
  int64_t Size() override;
  int64_t ReadView(const char*& Data, int64_t Count) override;
  void WriteBuffer(const void* Buffer, int64_t Count) override;
  void Flush() override;

 private:
  void WriteRaw(const char* Data, int64_t Count);
  int64_t SeekRaw(int64_t Offset, TSeekOrigin Origin);

  std::unique_ptr<platform::TRawStream> FRaw;
  std::unique_ptr<char[]> FBuffer;
  int64_t FBufferLength = 0;
};

}  // namespace qelsorbx

#endif

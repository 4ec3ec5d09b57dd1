// Unbuffered sequences of bytes: an open file, or a host's stream object (made by the library's
// boundary). Each call reports failure as a negative result and raises nothing of its own.
#ifndef QELSORBX_STREAMS_RAWSTREAM_H
#define QELSORBX_STREAMS_RAWSTREAM_H

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Files.h"

namespace qelsorbx {

using platform::TSeekOrigin;

class TRawStream {
 public:
  virtual ~TRawStream() = default;
  // Reads up to Count bytes; fewer only at the end.
  virtual int64_t Read(void* Buffer, int32_t Count) = 0;
  // Writes up to Count bytes; returns how many were taken.
  virtual int64_t Write(const void* Buffer, int32_t Count) = 0;
  // Returns the new position.
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
};

// A file of the system, closed when the stream is destroyed.
class TFileStream final : public TRawStream {
 public:
  // The file opened by platform::OpenFileShared or platform::OpenFileExclusive; raises as they
  // do.
  static std::unique_ptr<TRawStream> OpenShared(const std::string& Name);
  static std::unique_ptr<TRawStream> OpenExclusive(const std::string& Name, bool Existing);

  ~TFileStream() override {
    if (FFile != platform::kNoFile) platform::FileClose(FFile);
  }

  // The system may take or give fewer bytes a call than asked (a pipe, a terminal, a signal):
  // these call it until all are done, the end is reached or it fails.
  int64_t Read(void* Buffer, int32_t Count) override;
  int64_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    return platform::FileSeek(FFile, Offset, Origin);
  }

 private:
  TFileStream() = default;

  platform::TFileHandle FFile = platform::kNoFile;
};

}  // namespace qelsorbx

#endif

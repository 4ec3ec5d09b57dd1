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

  int64_t Read(void* Buffer, int32_t Count) override {
    return platform::FileRead(FFile, Buffer, Count);
  }
  int64_t Write(const void* Buffer, int32_t Count) override {
    return platform::FileWrite(FFile, Buffer, Count);
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    return platform::FileSeek(FFile, Offset, Origin);
  }

 private:
  TFileStream() = default;

  platform::TFileHandle FFile = platform::kNoFile;
};

// Made before the file is opened, so that nothing can fail between opening and owning it.
inline std::unique_ptr<TRawStream> TFileStream::OpenShared(const std::string& Name) {
  std::unique_ptr<TFileStream> File(new TFileStream);
  File->FFile = platform::OpenFileShared(Name);
  return File;
}

inline std::unique_ptr<TRawStream> TFileStream::OpenExclusive(const std::string& Name,
                                                              bool Existing) {
  std::unique_ptr<TFileStream> File(new TFileStream);
  File->FFile = platform::OpenFileExclusive(Name, Existing);
  return File;
}

}  // namespace qelsorbx

#endif

/*
 * Opens files as owned streams and carries partial system transfers on to completion, each loop
 * resuming Done bytes into the buffer.
 */
#include "streams/RawStream.h"

namespace qelsorbx {

int64_t TFileStream::Read(void* Buffer, int32_t Count) {
  auto* To = static_cast<char*>(Buffer);
  int64_t Done = 0;
  while (Done < Count) {
    const int64_t N = platform::FileRead(FFile, To + Done, static_cast<int32_t>(Count - Done));
    // Bytes already read are given up for -1, since a short count would pass for the end.
    if (N < 0) return -1;
    if (N == 0) break;
    Done += N;
  }
  return Done;
}

int64_t TFileStream::Write(const void* Buffer, int32_t Count) {
  const auto* From = static_cast<const char*>(Buffer);
  int64_t Done = 0;
  while (Done < Count) {
    const int64_t N = platform::FileWrite(FFile, From + Done, static_cast<int32_t>(Count - Done));
    // An error and a write that takes nothing both end in a short count, so failure shows only by
    // comparing it with Count.
    if (N <= 0) break;
    Done += N;
  }
  return Done;
}

// Made before the file is opened, so that nothing can fail between opening and owning it.
std::unique_ptr<TRawStream> TFileStream::OpenShared(const std::string& Name) {
  std::unique_ptr<TFileStream> File(new TFileStream);
  File->FFile = platform::OpenFileShared(Name);
  return File;
}

std::unique_ptr<TRawStream> TFileStream::OpenExclusive(const std::string& Name, bool Existing) {
  std::unique_ptr<TFileStream> File(new TFileStream);
  File->FFile = platform::OpenFileExclusive(Name, Existing);
  return File;
}

}  // namespace qelsorbx

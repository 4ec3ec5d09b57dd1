#include <windows.h>

#include "platform/Errors.h"
#include "platform/Platform.h"

namespace qelsorbx::platform {
namespace {

class TWindowsFile final : public TRawStream {
 public:
  // Made before the file is opened, so that nothing can fail between opening and owning it.
  TWindowsFile() = default;
  ~TWindowsFile() override {
    if (FHandle != INVALID_HANDLE_VALUE) CloseHandle(FHandle);
  }
  void Adopt(HANDLE Handle) noexcept { FHandle = Handle; }

  int64_t Read(void* Buffer, int32_t Count) override {
    auto* To = static_cast<char*>(Buffer);
    int64_t Done = 0;
    while (Done < Count) {
      DWORD N = 0;
      if (!ReadFile(FHandle, To + Done, static_cast<DWORD>(Count - Done), &N, nullptr))
        return -1;
      if (N == 0) break;
      Done += N;
    }
    return Done;
  }

  int64_t Write(const void* Buffer, int32_t Count) override {
    const auto* From = static_cast<const char*>(Buffer);
    int64_t Done = 0;
    while (Done < Count) {
      DWORD N = 0;
      if (!WriteFile(FHandle, From + Done, static_cast<DWORD>(Count - Done), &N, nullptr) ||
          N == 0)
        break;
      Done += N;
    }
    return Done;
  }

  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    static constexpr DWORD kMethod[] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
    LARGE_INTEGER Distance;
    LARGE_INTEGER Position;
    Distance.QuadPart = Offset;
    if (!SetFilePointerEx(FHandle, Distance, &Position, kMethod[static_cast<int>(Origin)]))
      return -1;
    return Position.QuadPart;
  }

 private:
  HANDLE FHandle = INVALID_HANDLE_VALUE;
};

}  // namespace

bool IsRegularFile(const std::string& Name) {
  if (HoldsZeroByte(Name)) return false;
  const DWORD Attributes = GetFileAttributesA(Name.c_str());
  return Attributes != INVALID_FILE_ATTRIBUTES &&
         (Attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

std::unique_ptr<TRawStream> OpenFileShared(const std::string& Name) {
  if (HoldsZeroByte(Name)) RaiseFileOpenError(Name);
  auto File = std::make_unique<TWindowsFile>();
  const HANDLE Handle = CreateFileA(Name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (Handle == INVALID_HANDLE_VALUE) RaiseFileOpenError(Name);
  File->Adopt(Handle);
  return File;
}

std::unique_ptr<TRawStream> OpenFileExclusive(const std::string& Name, bool Existing) {
  const auto Raise = [&] { RaiseOutputFileError(Name, Existing); };
  if (HoldsZeroByte(Name)) Raise();
  // Share mode 0 and never TRUNCATE_EXISTING or CREATE_ALWAYS: the content may go only once
  // this handle is held, which shows that no one else has the file open, the input of this
  // very merge included.
  auto File = std::make_unique<TWindowsFile>();
  const HANDLE Handle = CreateFileA(Name.c_str(), GENERIC_WRITE, 0, nullptr,
                                    Existing ? OPEN_EXISTING : OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (Handle == INVALID_HANDLE_VALUE) Raise();
  File->Adopt(Handle);
  // Devices and pipes take the output as it comes; only a disk file has content to replace.
  if (GetFileType(Handle) == FILE_TYPE_DISK && !SetEndOfFile(Handle)) Raise();
  return File;
}

}  // namespace qelsorbx::platform

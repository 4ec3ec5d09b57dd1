#include <windows.h>

#include "platform/Errors.h"
#include "platform/Files.h"

namespace qelsorbx::platform {
namespace {

HANDLE Handle(TFileHandle File) { return reinterpret_cast<HANDLE>(File); }
TFileHandle FromHandle(HANDLE Handle) { return reinterpret_cast<TFileHandle>(Handle); }

}  // namespace

bool IsRegularFile(const std::string& Name) {
  if (HoldsZeroByte(Name)) return false;
  const DWORD Attributes = GetFileAttributesA(Name.c_str());
  return Attributes != INVALID_FILE_ATTRIBUTES &&
         (Attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

TFileHandle OpenFileShared(const std::string& Name) {
  if (HoldsZeroByte(Name)) RaiseFileOpenError(Name);
  const HANDLE File = CreateFileA(Name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (File == INVALID_HANDLE_VALUE) RaiseFileOpenError(Name);
  return FromHandle(File);
}

TFileHandle OpenFileExclusive(const std::string& Name, bool Existing) {
  if (HoldsZeroByte(Name)) RaiseOutputFileError(Name, Existing);
  // Share mode 0 and never TRUNCATE_EXISTING or CREATE_ALWAYS: the content may go only once
  // this handle is held, which shows that no one else has the file open, the input of this
  // very merge included.
  const HANDLE File = CreateFileA(Name.c_str(), GENERIC_WRITE, 0, nullptr,
                                  Existing ? OPEN_EXISTING : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
  if (File == INVALID_HANDLE_VALUE) RaiseOutputFileError(Name, Existing);
  // Devices and pipes take the output as it comes; only a disk file has content to replace.
  if (GetFileType(File) == FILE_TYPE_DISK && !SetEndOfFile(File)) {
    CloseHandle(File);
    RaiseOutputFileError(Name, Existing);
  }
  return FromHandle(File);
}

int64_t FileRead(TFileHandle File, void* Buffer, int32_t Count) {
  DWORD N = 0;
  if (!ReadFile(Handle(File), Buffer, static_cast<DWORD>(Count), &N, nullptr)) return -1;
  return N;
}

int64_t FileWrite(TFileHandle File, const void* Buffer, int32_t Count) {
  DWORD N = 0;
  if (!WriteFile(Handle(File), Buffer, static_cast<DWORD>(Count), &N, nullptr)) return -1;
  return N;
}

int64_t FileSeek(TFileHandle File, int64_t Offset, TSeekOrigin Origin) {
  static constexpr DWORD kMethod[] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
  LARGE_INTEGER Distance;
  LARGE_INTEGER Position;
  Distance.QuadPart = Offset;
  if (!SetFilePointerEx(Handle(File), Distance, &Position, kMethod[static_cast<int>(Origin)]))
    return -1;
  return Position.QuadPart;
}

void FileClose(TFileHandle File) noexcept { CloseHandle(Handle(File)); }

}  // namespace qelsorbx::platform

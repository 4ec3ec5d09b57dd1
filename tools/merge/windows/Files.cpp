// The Windows side of the file seam. Windows has no folder descriptors to create files below
// and no unnamed files: folders are held by path and checked, part by part, to be plain folders
// (no reparse point: a symbolic link or junction), and a new file has a hidden name of fixed
// length until it replaces its target. Symbolic links, which need a privilege to make there,
// are not followed to their target: a link as output is replaced.
#include "Files.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <utility>

#include "Interrupt.h"

namespace qxtool {
namespace {

// Turns Windows file calls into the errno-style results that folders and new files return: 0 on
// success, otherwise a code, with unlisted Windows errors becoming EIO. A folder is a checked path
// plus a flag, and each operation joins a name to that path afresh. A new file is written under a
// hidden name in its folder, and Commit closes it and then moves it over the target. Create,
// Commit and the destructor share Discard, which clears up whatever the state fields still record.
int ErrnoOf(DWORD Error) {
  switch (Error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

std::string Join(const std::string& Folder, const std::string& Name) {
  if (Folder.empty()) return Name;
  const char Last = Folder.back();
  // Adds a separator only where one is missing: "out" and "a.txt" give "out\a.txt", while "C:\"
  // gives "C:\a.txt".
  return Last == '/' || Last == '\\' ? Folder + Name : Folder + "\\" + Name;
}

// What Path is; with Follow, reparse points lead on to what they name.
TFileInfo InfoAt(const std::string& Path, bool Follow) {
  TFileInfo Info;
  const DWORD Attributes = GetFileAttributesA(Path.c_str());
  if (Attributes == INVALID_FILE_ATTRIBUTES) return Info;
  // Without backup semantics CreateFileA cannot open a folder.
  const DWORD Flags = FILE_FLAG_BACKUP_SEMANTICS | (Follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  // Access 0 asks for metadata only. If the open fails, the attributes still decide the kind, Type
  // stays at disk, and Device and Inode keep their defaults.
  const HANDLE File = CreateFileA(Path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, Flags, nullptr);
  DWORD Type = FILE_TYPE_DISK;
  BY_HANDLE_FILE_INFORMATION Identity{};
  if (File != INVALID_HANDLE_VALUE) {
    Type = GetFileType(File);
    if (GetFileInformationByHandle(File, &Identity)) {
      Info.Device = Identity.dwVolumeSerialNumber;
      // The two halves form one 64-bit index: high 1 and low 2 give 0x100000002.
      Info.Inode = (static_cast<uint64_t>(Identity.nFileIndexHigh) << 32) | Identity.nFileIndexLow;
    }
    CloseHandle(File);
  }
  // The link test comes first because a junction also carries the directory attribute and would
  // otherwise pass for a plain folder.
  Info.Kind = !Follow && (Attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? TFileKind::Link
              : (Attributes & FILE_ATTRIBUTE_DIRECTORY)             ? TFileKind::Folder
              : Type == FILE_TYPE_DISK                               ? TFileKind::Regular
                                                                     : TFileKind::Other;
  Info.Mode = (Attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  return Info;
}

std::string HiddenName() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static unsigned Counter = 0;
  // The counter makes names differ between calls that fall in the same clock tick.
  uint64_t Mix = (static_cast<uint64_t>(GetCurrentProcessId()) << 32) ^ GetTickCount64() ^ ++Counter;
  std::string Name = ".qelsorbx-";
  for (int I = 0; I < 8; ++I) {
    Mix = Mix * 6364136223846793005u + 1442695040888963407u;
    // The shift takes high bits, since the low bits of such a generator repeat quickly. The size
    // less one leaves out the closing NUL, so the index is 0 to 35.
    Name += kLetters[(Mix >> 33) % (sizeof kLetters - 1)];
  }
  return Name;
}

}  // namespace

const char kPathSpecials[] = "\\:";
// Paths go to the ANSI calls, which take no more than MAX_PATH characters with the end.
const size_t kLongestName = 255;
const size_t kLongestPath = MAX_PATH - 1;

TFileInfo PathInfo(const std::string& Path) { return InfoAt(Path, true); }

std::string LinkTarget(const std::string& Path) { return Path; }

// Without _O_CREAT or _O_TRUNC, a missing file is an error and existing content stays until
// overwritten.
int OpenPathForWriting(const std::string& Path) { return _open(Path.c_str(), _O_WRONLY | _O_BINARY); }

TFolder::~TFolder() = default;

TFolder::TFolder(TFolder&& Other) noexcept : FFd(std::exchange(Other.FFd, -1)), FPath(std::move(Other.FPath)) {}

TFolder& TFolder::operator=(TFolder&& Other) noexcept {
  // FFd is only an open mark, 0 or -1, with no system handle behind it, so nothing has to be
  // closed before it is overwritten.
  FFd = std::exchange(Other.FFd, -1);
  FPath = std::move(Other.FPath);
  return *this;
}

int TFolder::Open(const std::string& Path, bool Create) {
  if (Create && GetFileAttributesA(Path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    // Creates each prefix in turn: "a/b/c" makes "a", "a/b", then "a/b/c". The search starts at 1
    // so that a leading slash does not give an empty part.
    for (size_t Slash = Path.find_first_of("/\\", 1);; Slash = Path.find_first_of("/\\", Slash + 1)) {
      const std::string Part = Path.substr(0, Slash);
      if (!CreateDirectoryA(Part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS &&
          GetLastError() != ERROR_ACCESS_DENIED)  // a drive's root answers "access denied"
        return ErrnoOf(GetLastError());
      if (Slash == std::string::npos) break;
    }
  }
  // This check has the last word: an "access denied" passed over above, or a plain file at the
  // path, shows up here. The members change only after it succeeds.
  const DWORD Attributes = GetFileAttributesA(Path.c_str());
  if (Attributes == INVALID_FILE_ATTRIBUTES) return ErrnoOf(GetLastError());
  if (!(Attributes & FILE_ATTRIBUTE_DIRECTORY)) return ENOTDIR;
  FPath = Path;
  FFd = 0;
  return 0;
}

int TFolder::OpenBelow(const TFolder& Parent, const std::string& Name, bool Create) {
  const std::string Path = Join(Parent.FPath, Name);
  DWORD Attributes = GetFileAttributesA(Path.c_str());
  if (Attributes == INVALID_FILE_ATTRIBUTES && Create) {
    if (!CreateDirectoryA(Path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return ErrnoOf(GetLastError());
    // Read again even when the folder already existed by then, since another process may have put
    // something else under the name.
    Attributes = GetFileAttributesA(Path.c_str());
  }
  if (Attributes == INVALID_FILE_ATTRIBUTES) return ErrnoOf(GetLastError());
  // Tested before the directory attribute, which a junction has too. Open makes no such test on
  // its own path.
  if (Attributes & FILE_ATTRIBUTE_REPARSE_POINT) return ELOOP;
  if (!(Attributes & FILE_ATTRIBUTE_DIRECTORY)) return ENOTDIR;
  FPath = Path;
  FFd = 0;
  return 0;
}

bool TFolder::IsOpen() const { return FFd >= 0; }

TFileInfo TFolder::Info(const std::string& Name) const { return InfoAt(Join(FPath, Name), false); }

int TFolder::OpenForWriting(const std::string& Name) const {
  return _open(Join(FPath, Name).c_str(), _O_WRONLY | _O_BINARY);
}

TNewFile::~TNewFile() { Discard(); }

void TNewFile::Discard() {
  // Closed before the delete, because Windows refuses to delete a file that _open still holds.
  if (FFd >= 0) _close(FFd);
  FFd = -1;
  // An empty name means there is nothing to delete, and also keeps FFolder from being used before
  // Create has set it.
  if (!FTemporary.empty()) DeleteFileA(Join(FFolder->FPath, FTemporary).c_str());
  FTemporary.clear();
  if (FCleanup) EndCleanup();
  FCleanup = false;
}

int TNewFile::Create(const TFolder& Folder, const TFileInfo& Replaced, TNaming) {
  static_cast<void>(Replaced);  // permissions and owners are the folder's to give on Windows
  Discard();
  // Only the address is kept, so the folder must outlive this object and stay in place until
  // Commit or Discard.
  FFolder = &Folder;
  BeginCleanup();
  FCleanup = true;
  for (int Attempt = 0; FFd < 0 && Attempt < 100; ++Attempt) {
    FTemporary = HiddenName();
    FFd = _open(Join(Folder.FPath, FTemporary).c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                _S_IREAD | _S_IWRITE);
    // Only a name already taken is worth another try; other errors end the loop at once.
    if (FFd < 0 && errno != EEXIST) break;
  }
  if (FFd < 0) {
    const int Error = errno;
    // Cleared before Discard, or it would delete a file of that name that belongs to someone else.
    // The error is saved first because the cleanup calls may change errno.
    FTemporary.clear();
    Discard();
    return Error;
  }
  return 0;
}

int TNewFile::Commit(const std::string& Name) {
  int Error = 0;
  // Needs a successful Create before it. Closing comes before the move, and a failed close, which
  // can mean lost data, leaves the target untouched.
  if (_close(std::exchange(FFd, -1)) != 0) Error = errno;
  const std::string From = Join(FFolder->FPath, FTemporary);
  if (!Error && !MoveFileExA(From.c_str(), Join(FFolder->FPath, Name).c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    Error = ErrnoOf(GetLastError());
  // After a move the hidden name is gone, so Discard has nothing to delete; after a failure the
  // name stays set and Discard removes the file.
  if (!Error) FTemporary.clear();
  Discard();
  return Error;
}

void EndWithParent(int64_t) {}

bool ReaderGone(int Error) {
  // Call straight after the failed write, before another Windows call replaces the last error.
  // EINVAL alone is ambiguous, so it counts only with a pipe error behind it.
  const DWORD Why = GetLastError();
  return Error == EPIPE || (Error == EINVAL && (Why == ERROR_NO_DATA || Why == ERROR_BROKEN_PIPE ||
                                                Why == ERROR_PIPE_NOT_CONNECTED));
}

}  // namespace qxtool

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Errors.h"
#include "platform/Files.h"

namespace qelsorbx::platform {
namespace {

// Advisory locks stand in for share modes: they bind every merge and every program that locks.
// False only if someone else holds the file, or the lock fails for another reason; where the
// file system takes no locks (some network and user-space file systems), the file is used
// without one.
bool Lock(int Fd, int Operation) {
  int Result;
  do {
    Result = flock(Fd, Operation | LOCK_NB);
  } while (Result < 0 && errno == EINTR);
  if (Result == 0) return true;
  return errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS;
}

int Descriptor(TFileHandle File) { return static_cast<int>(File); }

}  // namespace

bool IsRegularFile(const std::string& Name) {
  struct stat Info;
  return !HoldsZeroByte(Name) && stat(Name.c_str(), &Info) == 0 && S_ISREG(Info.st_mode);
}

TFileHandle OpenFileShared(const std::string& Name) {
  if (HoldsZeroByte(Name)) RaiseFileOpenError(Name);
  const int Fd = open(Name.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) RaiseFileOpenError(Name);
  if (!Lock(Fd, LOCK_SH)) {
    close(Fd);
    RaiseFileOpenError(Name);
  }
  return Fd;
}

TFileHandle OpenFileExclusive(const std::string& Name, bool Existing) {
  if (HoldsZeroByte(Name)) RaiseOutputFileError(Name, Existing);
  // Never O_TRUNC: the content may go only once the lock shows that no one else holds the file,
  // the input of this very merge included.
  // Opened without waiting: a FIFO with no reader would hold the merge until one came. Such a
  // FIFO exists but cannot be opened.
  const int Fd =
      open(Name.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | (Existing ? 0 : O_CREAT), 0666);
  if (Fd < 0 && errno == ENXIO) RaiseFileOpenError(Name);
  if (Fd < 0) RaiseOutputFileError(Name, Existing);
  const auto Fail = [&] {
    close(Fd);
    RaiseOutputFileError(Name, Existing);
  };
  // Writes wait as usual, for a reader that is slower than the merge.
  const int Flags = fcntl(Fd, F_GETFL);
  if (Flags < 0 || fcntl(Fd, F_SETFL, Flags & ~O_NONBLOCK) != 0) Fail();
  struct stat Info;
  if (!Lock(Fd, LOCK_EX) || fstat(Fd, &Info) != 0) Fail();
  // Devices and pipes take the output as it comes; only a regular file has content to replace.
  if (S_ISREG(Info.st_mode) && ftruncate(Fd, 0) != 0) Fail();
  return Fd;
}

int64_t FileRead(TFileHandle File, void* Buffer, int32_t Count) {
  ssize_t N;
  do {
    N = read(Descriptor(File), Buffer, static_cast<size_t>(Count));
  } while (N < 0 && errno == EINTR);
  return N;
}

int64_t FileWrite(TFileHandle File, const void* Buffer, int32_t Count) {
  ssize_t N;
  do {
    N = write(Descriptor(File), Buffer, static_cast<size_t>(Count));
  } while (N < 0 && errno == EINTR);
  return N;
}

int64_t FileSeek(TFileHandle File, int64_t Offset, TSeekOrigin Origin) {
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  return lseek(Descriptor(File), static_cast<off_t>(Offset), kWhence[static_cast<int>(Origin)]);
}

void FileClose(TFileHandle File) noexcept { close(Descriptor(File)); }

}  // namespace qelsorbx::platform

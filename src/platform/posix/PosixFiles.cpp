#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Errors.h"
#include "platform/Platform.h"

namespace qelsorbx::platform {
namespace {

class TPosixFile final : public TRawStream {
 public:
  // Made before the file is opened, so that nothing can fail between opening and owning it.
  TPosixFile() = default;
  ~TPosixFile() override {
    if (FFd >= 0) close(FFd);
  }
  void Adopt(int Fd) noexcept { FFd = Fd; }

  int64_t Read(void* Buffer, int32_t Count) override {
    auto* To = static_cast<char*>(Buffer);
    int64_t Done = 0;
    while (Done < Count) {
      const ssize_t N = read(FFd, To + Done, static_cast<size_t>(Count - Done));
      if (N < 0 && errno == EINTR) continue;
      if (N < 0) return -1;
      if (N == 0) break;
      Done += N;
    }
    return Done;
  }

  int64_t Write(const void* Buffer, int32_t Count) override {
    const auto* From = static_cast<const char*>(Buffer);
    int64_t Done = 0;
    while (Done < Count) {
      const ssize_t N = write(FFd, From + Done, static_cast<size_t>(Count - Done));
      if (N < 0 && errno == EINTR) continue;
      if (N <= 0) break;
      Done += N;
    }
    return Done;
  }

  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    return lseek(FFd, static_cast<off_t>(Offset), kWhence[static_cast<int>(Origin)]);
  }

 private:
  int FFd = -1;
};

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

}  // namespace

bool IsRegularFile(const std::string& Name) {
  struct stat Info;
  return !HoldsZeroByte(Name) && stat(Name.c_str(), &Info) == 0 && S_ISREG(Info.st_mode);
}

std::unique_ptr<TRawStream> OpenFileShared(const std::string& Name) {
  if (HoldsZeroByte(Name)) RaiseFileOpenError(Name);
  auto File = std::make_unique<TPosixFile>();
  const int Fd = open(Name.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) RaiseFileOpenError(Name);
  File->Adopt(Fd);
  if (!Lock(Fd, LOCK_SH)) RaiseFileOpenError(Name);
  return File;
}

std::unique_ptr<TRawStream> OpenFileExclusive(const std::string& Name, bool Existing) {
  const auto Raise = [&] { RaiseOutputFileError(Name, Existing); };
  if (HoldsZeroByte(Name)) Raise();
  // Never O_TRUNC: the content may go only once the lock shows that no one else holds the file,
  // the input of this very merge included.
  // Opened without waiting: a FIFO with no reader would hold the merge until one came. Such a
  // FIFO exists but cannot be opened.
  auto File = std::make_unique<TPosixFile>();
  const int Fd =
      open(Name.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | (Existing ? 0 : O_CREAT), 0666);
  if (Fd < 0 && errno == ENXIO) RaiseFileOpenError(Name);
  if (Fd < 0) Raise();
  File->Adopt(Fd);
  // Writes wait as usual, for a reader that is slower than the merge.
  const int Flags = fcntl(Fd, F_GETFL);
  if (Flags < 0 || fcntl(Fd, F_SETFL, Flags & ~O_NONBLOCK) != 0) Raise();
  struct stat Info;
  if (!Lock(Fd, LOCK_EX) || fstat(Fd, &Info) != 0) Raise();
  // Devices and pipes take the output as it comes; only a regular file has content to replace.
  if (S_ISREG(Info.st_mode) && ftruncate(Fd, 0) != 0) Raise();
  return File;
}

}  // namespace qelsorbx::platform

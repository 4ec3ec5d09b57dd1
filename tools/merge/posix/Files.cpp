#include "Files.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <utility>

#include "Interrupt.h"

namespace qxtool {
namespace {

TFileInfo InfoOf(const struct stat& S) {
  TFileInfo Info;
  Info.Kind = S_ISREG(S.st_mode)   ? TFileKind::Regular
              : S_ISDIR(S.st_mode) ? TFileKind::Folder
              : S_ISLNK(S.st_mode) ? TFileKind::Link
                                   : TFileKind::Other;
  Info.Device = S.st_dev;
  Info.Inode = S.st_ino;
  Info.Mode = S.st_mode & 07777;
  Info.Owner = S.st_uid;
  Info.Group = S.st_gid;
  return Info;
}

// A hidden name of fixed length, so that the temporary file fits wherever its target does.
std::string HiddenName() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static unsigned Counter = 0;
  unsigned char Random[8];
  if (getrandom(Random, sizeof Random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof Random)) {
    timespec Now{};
    clock_gettime(CLOCK_MONOTONIC, &Now);
    uint64_t Mix = static_cast<uint64_t>(Now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32) ^ ++Counter;
    for (unsigned char& Byte : Random) {
      Mix = Mix * 6364136223846793005u + 1442695040888963407u;
      Byte = static_cast<unsigned char>(Mix >> 56);
    }
  }
  std::string Name = ".qelsorbx-";
  for (const unsigned char Byte : Random) Name += kLetters[Byte % (sizeof kLetters - 1)];
  return Name;
}

// An unnamed file is given its name through /proc; without /proc it could not be.
bool UnnamedFilesCanBeNamed() {
  static const bool Works = access("/proc/self/fd", X_OK) == 0;
  return Works;
}

// Blocks the signals that end the tool for as long as it lives.
class TSignalsHeld {
 public:
  TSignalsHeld() {
    sigset_t Held;
    sigemptyset(&Held);
    for (const int Signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&Held, Signal);
    sigprocmask(SIG_BLOCK, &Held, &FBefore);
  }
  ~TSignalsHeld() { sigprocmask(SIG_SETMASK, &FBefore, nullptr); }
  TSignalsHeld(const TSignalsHeld&) = delete;
  TSignalsHeld& operator=(const TSignalsHeld&) = delete;

 private:
  sigset_t FBefore;
};

}  // namespace

const char kPathSpecials[] = "";
const size_t kLongestName = NAME_MAX;
const size_t kLongestPath = SIZE_MAX;

TFileInfo PathInfo(const std::string& Path) {
  struct stat S;
  return stat(Path.c_str(), &S) == 0 ? InfoOf(S) : TFileInfo{};
}

std::string LinkTarget(const std::string& Path) {
  struct stat S;
  if (lstat(Path.c_str(), &S) != 0 || !S_ISLNK(S.st_mode)) return Path;
  char Real[PATH_MAX];
  if (realpath(Path.c_str(), Real)) return Real;
  // A link whose end does not exist yet: followed one step at a time, as the system would, as
  // far as it goes.
  std::string At = Path;
  for (int Hop = 0; Hop < 40; ++Hop) {
    if (lstat(At.c_str(), &S) != 0 || !S_ISLNK(S.st_mode)) return At;
    char Text[PATH_MAX];
    const ssize_t N = readlink(At.c_str(), Text, sizeof Text);
    if (N <= 0 || N == static_cast<ssize_t>(sizeof Text)) return At;
    const std::string Target(Text, static_cast<size_t>(N));
    const auto Slash = At.rfind('/');
    At = Target.front() == '/' || Slash == std::string::npos ? Target : At.substr(0, Slash + 1) + Target;
  }
  return {};
}

int OpenPathForWriting(const std::string& Path) {
  return open(Path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
}

TFolder::~TFolder() {
  if (FFd >= 0) close(FFd);
}

TFolder::TFolder(TFolder&& Other) noexcept : FFd(std::exchange(Other.FFd, -1)), FPath(std::move(Other.FPath)) {}

TFolder& TFolder::operator=(TFolder&& Other) noexcept {
  if (this != &Other) {
    if (FFd >= 0) close(FFd);
    FFd = std::exchange(Other.FFd, -1);
    FPath = std::move(Other.FPath);
  }
  return *this;
}

int TFolder::Open(const std::string& Path, bool Create) {
  constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  int Fd = open(Path.c_str(), kFlags);
  if (Fd < 0 && errno == ENOENT && Create) {
    for (size_t Slash = Path.find('/', 1);; Slash = Path.find('/', Slash + 1)) {
      if (mkdir(Path.substr(0, Slash).c_str(), 0777) != 0 && errno != EEXIST) return errno;
      if (Slash == std::string::npos) break;
    }
    Fd = open(Path.c_str(), kFlags);
  }
  if (Fd < 0) return errno;
  *this = TFolder();
  FFd = Fd;
  FPath = Path;
  return 0;
}

int TFolder::OpenBelow(const TFolder& Parent, const std::string& Name, bool Create) {
  constexpr int kFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int Fd = openat(Parent.FFd, Name.c_str(), kFlags);
  if (Fd < 0 && errno == ENOENT && Create) {
    if (mkdirat(Parent.FFd, Name.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    Fd = openat(Parent.FFd, Name.c_str(), kFlags);
  }
  if (Fd < 0) {
    // Not a folder, though it is one now: it was a link when opened.
    const int Error = errno;
    const TFileKind Now = Parent.Info(Name).Kind;
    return Error == ENOTDIR && (Now == TFileKind::Link || Now == TFileKind::Folder) ? ELOOP : Error;
  }
  *this = TFolder();
  FFd = Fd;
  FPath = Parent.FPath + "/" + Name;
  return 0;
}

bool TFolder::IsOpen() const { return FFd >= 0; }

TFileInfo TFolder::Info(const std::string& Name) const {
  struct stat S;
  return fstatat(FFd, Name.c_str(), &S, AT_SYMLINK_NOFOLLOW) == 0 ? InfoOf(S) : TFileInfo{};
}

int TFolder::OpenForWriting(const std::string& Name) const {
  const int Fd = openat(FFd, Name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  struct stat S;
  // Swapped for a regular file since it was looked at: that one is replaced, never written into.
  if (Fd >= 0 && fstat(Fd, &S) == 0 && S_ISREG(S.st_mode)) {
    close(Fd);
    errno = EEXIST;
    return -1;
  }
  return Fd;
}

TNewFile::~TNewFile() { Discard(); }

void TNewFile::Discard() {
  if (FFd >= 0) close(FFd);
  FFd = -1;
  if (!FTemporary.empty()) unlinkat(FFolder->FFd, FTemporary.c_str(), 0);
  FTemporary.clear();
  if (FCleanup) EndCleanup();
  FCleanup = false;
}

int TNewFile::Create(const TFolder& Folder, const TFileInfo& Replaced, TNaming Naming) {
  Discard();
  FFolder = &Folder;
  const bool Replacing = Replaced.Kind == TFileKind::Regular;
  FFresh = Replaced.Kind == TFileKind::None;
  // A new file takes the mode any new file gets (the umask, or the folder's default ACL); a
  // replacement is private until it has the permissions of the file it replaces.
  const mode_t Mode = Replacing ? 0600 : 0666;
  if (Naming == Unnamed && UnnamedFilesCanBeNamed()) {
    FFd = openat(Folder.FFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, Mode);
    if (FFd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  }
  if (FFd < 0) {
    // The file system has no unnamed files: a hidden one, which a signal waits for the tool to
    // remove.
    BeginCleanup();
    FCleanup = true;
    for (int Attempt = 0; FFd < 0 && Attempt < 100; ++Attempt) {
      FTemporary = HiddenName();
      FFd = openat(Folder.FFd, FTemporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, Mode);
      if (FFd < 0 && errno != EEXIST) break;
    }
    if (FFd < 0) {
      const int Error = errno;
      FTemporary.clear();
      Discard();
      return Error;
    }
  }
  if (!Replacing) return 0;
  // Only root may give a file away; others keep at least the group where they belong to it, or
  // else the file becomes theirs, as with any program that replaces a file.
  if ((static_cast<uid_t>(Replaced.Owner) != geteuid() || static_cast<gid_t>(Replaced.Group) != getegid()) &&
      fchown(FFd, static_cast<uid_t>(Replaced.Owner), static_cast<gid_t>(Replaced.Group)) != 0)
    static_cast<void>(fchown(FFd, static_cast<uid_t>(-1), static_cast<gid_t>(Replaced.Group)));
  // After the owner: a change of owner clears the set-user-ID bit.
  if (fchmod(FFd, static_cast<mode_t>(Replaced.Mode)) != 0) {
    const int Error = errno;
    Discard();
    return Error;
  }
  return 0;
}

int TNewFile::LinkUnnamed(const std::string& Name) const {
  // Linking a descriptor itself takes a privilege on older systems; its /proc entry works for all.
  static bool ByDescriptor = true;
  if (ByDescriptor && linkat(FFd, "", FFolder->FFd, Name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (ByDescriptor && errno != ENOENT && errno != EPERM && errno != EINVAL) return errno;
  ByDescriptor = false;
  const std::string Self = "/proc/self/fd/" + std::to_string(FFd);
  return linkat(AT_FDCWD, Self.c_str(), FFolder->FFd, Name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

int TNewFile::CommitFresh(const std::string& Name) {
  struct stat Linked;
  if (fstat(FFd, &Linked) != 0) return errno;
  if (const int Error = LinkUnnamed(Name)) return Error;
  if (close(std::exchange(FFd, -1)) == 0) return 0;
  // The writes failed after all: the name goes again, unless another file has taken it since.
  const int Error = errno;
  struct stat Now;
  if (fstatat(FFolder->FFd, Name.c_str(), &Now, AT_SYMLINK_NOFOLLOW) == 0 && Now.st_dev == Linked.st_dev &&
      Now.st_ino == Linked.st_ino)
    unlinkat(FFolder->FFd, Name.c_str(), 0);
  return Error;
}

int TNewFile::Commit(const std::string& Name) {
  // A name that was free is linked to the unnamed file at once: it appears whole, with no hidden
  // name on the way and no rename. Taken since, it is replaced like any file.
  if (FTemporary.empty() && FFresh && FFd >= 0) {
    const int Error = CommitFresh(Name);
    if (Error != EEXIST || FFd < 0) {
      Discard();
      return Error;
    }
  }
  const TSignalsHeld Held;
  int Error = 0;
  if (FTemporary.empty()) {
    // Named first under a hidden name: a name cannot be linked over an existing file, and the
    // file's writes are checked (on close) before it replaces anything.
    for (int Attempt = 0; Attempt < 100; ++Attempt) {
      const std::string Hidden = HiddenName();
      Error = LinkUnnamed(Hidden);
      if (Error == 0) FTemporary = Hidden;
      if (Error != EEXIST) break;
    }
  }
  if (!Error && close(std::exchange(FFd, -1)) != 0) Error = errno;
  if (!Error && renameat(FFolder->FFd, FTemporary.c_str(), FFolder->FFd, Name.c_str()) != 0)
    Error = errno;
  if (!Error) FTemporary.clear();
  Discard();
  return Error;
}

bool ReaderGone(int Error) { return Error == EPIPE; }

void EndWithParent(int64_t Parent) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != static_cast<pid_t>(Parent)) raise(SIGTERM);
}

}  // namespace qxtool

// The tool's seam over the file system, where its POSIX and Windows sides differ. Output files
// are made below folders held open, so that a name once checked is never looked up again, and a
// new file has no name where it could be left behind until it is complete. Errors are errno values.
#ifndef QELSORBX_TOOLS_FILES_H
#define QELSORBX_TOOLS_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace qxtool {

enum class TFileKind { None, Regular, Folder, Link, Other };

struct TFileInfo {
  TFileKind Kind = TFileKind::None;  // None: nothing has that name
  uint64_t Device = 0;
  uint64_t Inode = 0;
  uint32_t Mode = 0;  // permission bits
  int64_t Owner = -1;
  int64_t Group = -1;

  bool SameFile(const TFileInfo& Other) const {
    return Kind != TFileKind::None && Other.Kind != TFileKind::None && Device == Other.Device &&
           Inode == Other.Inode;
  }
};

// Bytes besides '/' that this system reads as separating or qualifying the parts of a path
// (Windows: '\\' and the drive's ':'), which no value in an output pattern may hold.
extern const char kPathSpecials[];

// The longest name of one file or folder in bytes, and the longest path the tool can open
// (POSIX: no bound, since output files are opened one folder at a time).
extern const size_t kLongestName;
extern const size_t kLongestPath;

// What Path names, symbolic links followed.
TFileInfo PathInfo(const std::string& Path);

// Where the symbolic links at Path lead: the file they end in, also when it does not exist yet.
// Path itself when it is no link; empty when the links loop or run deeper than the system
// follows.
std::string LinkTarget(const std::string& Path);

// Opens Path, links followed, for writing in place (a device or a named pipe). -1 and errno.
int OpenPathForWriting(const std::string& Path);

class TFolder {
 public:
  TFolder() = default;
  ~TFolder();
  TFolder(TFolder&& Other) noexcept;
  TFolder& operator=(TFolder&& Other) noexcept;
  TFolder(const TFolder&) = delete;
  TFolder& operator=(const TFolder&) = delete;

  // Opens the folder Path, links followed: the user names it. With Create, the folders missing on
  // the way are made first. Returns 0 or an errno value.
  int Open(const std::string& Path, bool Create);

  // Opens the folder Name inside Parent, never through a symbolic link (ENOTDIR or ELOOP then);
  // with Create it is made first when missing. Returns 0 or an errno value.
  int OpenBelow(const TFolder& Parent, const std::string& Name, bool Create);

  bool IsOpen() const;

  // What Name in this folder is, a symbolic link not followed.
  TFileInfo Info(const std::string& Name) const;

  // Opens Name in this folder for writing in place, never through a link. -1 and errno, EEXIST
  // when it is a regular file, which is to be replaced instead.
  int OpenForWriting(const std::string& Name) const;

 private:
  friend class TNewFile;
  int FFd = -1;       // POSIX: the folder's descriptor
  std::string FPath;  // Windows: its path
};

// A file being written in a folder that takes its name only on Commit, replacing what had that
// name. Until then it is unnamed where the system allows (nothing is left however the tool ends),
// else it has a hidden name of fixed length, so that any name the folder takes can be written,
// which the destructor removes.
class TNewFile {
 public:
  enum TNaming { Unnamed, Named };

  TNewFile() = default;
  ~TNewFile();
  TNewFile(const TNewFile&) = delete;
  TNewFile& operator=(const TNewFile&) = delete;

  // Creates the file in Folder, which must outlive it, with the permissions and, where allowed,
  // the owner and group of Replaced when that is a regular file; else a new file's permissions.
  // Replaced is nothing (TFileKind::None) when the name is free: Commit then only links it.
  // Named asks for the hidden name even where unnamed files work. Returns 0 or an errno value.
  int Create(const TFolder& Folder, const TFileInfo& Replaced, TNaming Naming = Unnamed);

  int Fd() const { return FFd; }

  // Closes the file and gives it Name in its folder. Signals wait until it is done, so that no
  // hidden name is left. Returns 0 or an errno value; the file is discarded either way.
  int Commit(const std::string& Name);

 private:
  void Discard();
  int LinkUnnamed(const std::string& Name) const;
  int CommitFresh(const std::string& Name);

  const TFolder* FFolder = nullptr;
  int FFd = -1;
  std::string FTemporary;  // the hidden name, empty while the file is unnamed
  bool FCleanup = false;   // a signal waits for the hidden name's removal
  bool FFresh = false;     // the name was free when the file was made
};

// Makes this process, a worker just forked from Parent, end with SIGTERM when Parent does, also
// when Parent is gone already. Does nothing where the system cannot tell.
void EndWithParent(int64_t Parent);

// Whether a write that failed with the errno value Error, just now, met a pipe whose reader has
// gone: EPIPE, which the Windows C library reports as EINVAL.
bool ReaderGone(int Error);

}  // namespace qxtool

#endif

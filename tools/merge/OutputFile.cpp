#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "Interrupt.h"
#include "ToolError.h"

namespace qxtool {
namespace {

mode_t NewFileMode() {
  const mode_t Mask = umask(0);
  umask(Mask);
  return 0666 & ~Mask;
}

std::string Resolved(const std::string& Target) {
  struct stat Link;
  if (lstat(Target.c_str(), &Link) != 0 || !S_ISLNK(Link.st_mode)) return Target;
  char Real[PATH_MAX];
  return realpath(Target.c_str(), Real) ? std::string(Real) : Target;
}

}  // namespace

TOutputFile::TOutputFile(const std::string& Target) : FName(Target) {
  if (Target == "-") {
    FName = "standard output";
    FFd = STDOUT_FILENO;
    return;
  }
  FTarget = Resolved(Target);
  struct stat Existing;
  const bool Exists = stat(FTarget.c_str(), &Existing) == 0;
  if (Exists && S_ISDIR(Existing.st_mode)) throw TToolError(exOutput, Target + " is a folder");
  FOwnsFd = true;
  if (Exists && !S_ISREG(Existing.st_mode)) {
    FFd = open(FTarget.c_str(), O_WRONLY | O_CLOEXEC);
    if (FFd < 0 && errno == EINTR) ThrowIfInterrupted();
    if (FFd < 0) throw TToolError(exOutput, "cannot open " + Target + ": " + ErrnoText(errno));
    return;
  }
  const auto Slash = FTarget.rfind('/');
  const std::string Folder = Slash == std::string::npos ? "" : FTarget.substr(0, Slash + 1);
  const std::string Base = Slash == std::string::npos ? FTarget : FTarget.substr(Slash + 1);
  std::string Pattern = Folder + "." + Base + ".XXXXXX";
  std::vector<char> Name(Pattern.begin(), Pattern.end());
  Name.push_back('\0');
  FFd = mkostemp(Name.data(), O_CLOEXEC);
  if (FFd < 0) throw TToolError(exOutput, "cannot create " + Target + ": " + ErrnoText(errno));
  FTemporary = Name.data();
  const mode_t Mode = Exists ? (Existing.st_mode & 07777) : NewFileMode();
  if (fchmod(FFd, Mode) != 0) {
    const int Error = errno;
    close(FFd);
    unlink(FTemporary.c_str());
    throw TToolError(exOutput, "cannot set the permissions of " + Target + ": " + ErrnoText(Error));
  }
}

TOutputFile::~TOutputFile() {
  if (FOwnsFd && FFd >= 0) close(FFd);
  if (!FTemporary.empty()) unlink(FTemporary.c_str());
}

void TOutputFile::Commit() {
  if (!FOwnsFd) return;
  const int Fd = FFd;
  FFd = -1;
  if (close(Fd) != 0) throw TToolError(exOutput, "cannot write " + FName + ": " + ErrnoText(errno));
  if (FTemporary.empty()) return;
  if (rename(FTemporary.c_str(), FTarget.c_str()) != 0)
    throw TToolError(exOutput, "cannot replace " + FName + ": " + ErrnoText(errno));
  FTemporary.clear();
}

}  // namespace qxtool

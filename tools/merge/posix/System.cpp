/*
 * Wraps the system calls for stop signals, file descriptors, advisory locks and terminal width in
 * small functions.
 */
#include "System.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace qxtool {

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
const size_t kStopSignalCount = std::size(kStopSignals);
const int kBrokenPipeSignal = SIGPIPE;

void InstallStopHandler(void (*Handler)(int)) {
  struct sigaction Action;
  // Zeroed flags leave out SA_RESTART, so a blocked read ends with EINTR on a stop signal instead
  // of resuming.
  std::memset(&Action, 0, sizeof Action);
  Action.sa_handler = Handler;
  sigemptyset(&Action.sa_mask);
  for (const int Signal : kStopSignals) sigaction(Signal, &Action, nullptr);
  // Writing to a pipe without a reader then fails with EPIPE rather than ending the process.
  std::signal(SIGPIPE, SIG_IGN);
}

const char* SignalName(int Signal) { return strsignal(Signal); }

ssize_t ReadAt(int Fd, void* Buffer, size_t Count, int64_t Offset) {
  return pread(Fd, Buffer, Count, static_cast<off_t>(Offset));
}

int OpenForReading(const std::string& Path) { return open(Path.c_str(), O_RDONLY | O_CLOEXEC); }

bool HoldAgainstWriters(int Fd) {
  int Result;
  do {
    Result = flock(Fd, LOCK_SH | LOCK_NB);
  } while (Result < 0 && errno == EINTR);
  // A conflicting lock gives false at once; a file system without locks counts as success.
  return Result == 0 || errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS;
}

bool IsOpenDescriptor(int Fd) { return fcntl(Fd, F_GETFD) >= 0; }

int TerminalColumns(int Fd) {
  winsize Size{};
  return ioctl(Fd, TIOCGWINSZ, &Size) == 0 ? Size.ws_col : 0;
}

}  // namespace qxtool

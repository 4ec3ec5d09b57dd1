// The Windows side: signals as the C library has them (SIGHUP and SIGPIPE never come; a broken
// pipe is a write error), terminals as consoles, and every descriptor in binary mode.
#include "System.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <windows.h>

#include <cerrno>
#include <csignal>

namespace qxtool {
namespace {

// Bytes pass through the standard streams and every file the tool opens as they are: no CR is
// added before LF, nor dropped, nor ^Z taken for an end.
struct TBinaryMode {
  TBinaryMode() {
    _fmode = _O_BINARY;
    for (const int Fd : {0, 1, 2}) _setmode(Fd, _O_BINARY);
  }
} GBinaryMode;

}  // namespace

const int kStopSignals[] = {SIGINT, SIGTERM};
const size_t kStopSignalCount = std::size(kStopSignals);
const int kBrokenPipeSignal = 13;

void InstallStopHandler(void (*Handler)(int)) {
  for (const int Signal : kStopSignals) std::signal(Signal, Handler);
}

const char* SignalName(int Signal) {
  switch (Signal) {
    case SIGINT: return "Interrupt";
    case SIGTERM: return "Terminated";
    default: return "Unknown signal";
  }
}

// The tool reads a descriptor from one thread only, so a seek and a read make one positioned read.
ssize_t ReadAt(int Fd, void* Buffer, size_t Count, int64_t Offset) {
  if (_lseeki64(Fd, Offset, SEEK_SET) < 0) return -1;
  return _read(Fd, Buffer, static_cast<unsigned>(Count > 0x40000000u ? 0x40000000u : Count));
}

int OpenForReading(const std::string& Path) {
  return _sopen(Path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYWR);
}

bool HoldAgainstWriters(int) { return true; }

bool IsOpenDescriptor(int Fd) { return _get_osfhandle(Fd) != -1; }

int TerminalColumns(int Fd) {
  CONSOLE_SCREEN_BUFFER_INFO Info;
  const auto Handle = reinterpret_cast<HANDLE>(_get_osfhandle(Fd));
  if (!GetConsoleScreenBufferInfo(Handle, &Info)) return 0;
  return Info.srWindow.Right - Info.srWindow.Left + 1;
}

}  // namespace qxtool

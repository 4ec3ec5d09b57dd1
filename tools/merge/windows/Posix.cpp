#include <windows.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include <sys/ioctl.h>
#include <sys/stat.h>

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

extern "C" {

int fcntl(int Fd, int Command, ...) {
  if (Command != F_GETFD) {
    errno = EINVAL;
    return -1;
  }
  if (_get_osfhandle(Fd) == -1) {
    errno = EBADF;
    return -1;
  }
  return 0;
}

// The tool reads a descriptor from one thread only, so a seek and a read make one positioned read.
ssize_t pread(int Fd, void* Buffer, size_t Count, int64_t Offset) {
  if (_lseeki64(Fd, Offset, SEEK_SET) < 0) return -1;
  return _read(Fd, Buffer, static_cast<unsigned>(Count > 0x40000000u ? 0x40000000u : Count));
}

int mkostemp(char* Template, int Flags) {
  const size_t Length = std::strlen(Template);
  for (int Attempt = 0; Attempt < 100; ++Attempt) {
    static unsigned Counter = 0;
    unsigned Mix = GetTickCount() ^ (GetCurrentProcessId() << 16) ^ (++Counter * 2654435761u);
    for (size_t I = Length - 6; I < Length; ++I) {
      Template[I] = "abcdefghijklmnopqrstuvwxyz0123456789"[Mix % 36];
      Mix = Mix / 36 + Counter * 7919u;
    }
    const int Fd = _open(Template, _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | Flags, _S_IREAD | _S_IWRITE);
    if (Fd >= 0 || errno != EEXIST) return Fd;
  }
  return -1;
}

const char* strsignal(int Signal) {
  switch (Signal) {
    case SIGINT: return "Interrupt";
    case SIGTERM: return "Terminated";
    case SIGHUP: return "Hangup";
    case SIGPIPE: return "Broken pipe";
    default: return "Unknown signal";
  }
}

int sigemptyset(sigset_t* Set) {
  *Set = 0;
  return 0;
}

int sigaction(int Signal, const struct sigaction* Action, struct sigaction*) {
  // SIGHUP and SIGPIPE never come on Windows; a broken pipe is a write error there.
  if (Signal == SIGHUP || Signal == SIGPIPE) return 0;
  return signal(Signal, Action->sa_handler) == SIG_ERR ? -1 : 0;
}

int ioctl(int Fd, unsigned long Request, ...) {
  CONSOLE_SCREEN_BUFFER_INFO Info;
  const auto Handle = reinterpret_cast<HANDLE>(_get_osfhandle(Fd));
  if (Request != TIOCGWINSZ || !GetConsoleScreenBufferInfo(Handle, &Info)) {
    errno = ENOTTY;
    return -1;
  }
  va_list Arguments;
  va_start(Arguments, Request);
  auto* Size = va_arg(Arguments, winsize*);
  va_end(Arguments);
  Size->ws_col = static_cast<unsigned short>(Info.srWindow.Right - Info.srWindow.Left + 1);
  Size->ws_row = static_cast<unsigned short>(Info.srWindow.Bottom - Info.srWindow.Top + 1);
  return 0;
}

}  // extern "C"

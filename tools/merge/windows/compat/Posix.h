// The few POSIX calls and names the tool uses that MinGW-w64's C library lacks, made of what
// Windows has. Included before every source of the tool in the Windows build.
#ifndef QELSORBX_TOOLS_WINDOWS_POSIX_H
#define QELSORBX_TOOLS_WINDOWS_POSIX_H

#include <fcntl.h>
#include <io.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define O_CLOEXEC 0
#define O_NOCTTY 0
#define F_GETFD 1
// Never delivered on Windows; named so that the handlers' tables stay one list.
#define SIGHUP 1
#define SIGPIPE 13

int fcntl(int Fd, int Command, ...);
ssize_t pread(int Fd, void* Buffer, size_t Count, int64_t Offset);
int mkostemp(char* Template, int Flags);
const char* strsignal(int Signal);

typedef int sigset_t;
// The structure and the call share their name, as POSIX has it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
struct sigaction {
  void (*sa_handler)(int);
  sigset_t sa_mask;
  int sa_flags;
};
int sigemptyset(sigset_t* Set);
int sigaction(int Signal, const struct sigaction* Action, struct sigaction* Old);
#pragma GCC diagnostic pop

#ifdef __cplusplus
}
#endif

#endif

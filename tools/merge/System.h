// The tool's seam over the rest of the operating system: signals, terminals, descriptors. With
// Files.h it is all that differs between merge/posix and merge/windows; the rest of the tool
// uses only the descriptor calls both C libraries share (read, write, close, lseek, isatty).
#ifndef QELSORBX_TOOLS_SYSTEM_H
#define QELSORBX_TOOLS_SYSTEM_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace qxtool {

// The signals that stop the tool: SIGINT, SIGTERM and, where the system has it, SIGHUP.
extern const int kStopSignals[];
extern const size_t kStopSignalCount;

// The signal a write to a pipe without a reader raises (SIGPIPE), for the status that ends with.
extern const int kBrokenPipeSignal;

// Gives each stop signal to Handler, without SA_RESTART, so that blocking calls return early
// where the tool must notice the signal itself; ignores SIGPIPE, so that a closed pipe is a
// write error the tool reports.
void InstallStopHandler(void (*Handler)(int));

// The system's name of Signal ("Interrupt", "Terminated").
const char* SignalName(int Signal);

// Reads up to Count bytes of Fd at Offset without moving its position where the system allows.
ssize_t ReadAt(int Fd, void* Buffer, size_t Count, int64_t Offset);

// Opens Path for reading, not inherited by programs started later (and on Windows not writable
// by others while it is open). -1 and errno.
int OpenForReading(const std::string& Path);

// Keeps writers out of the file open as Fd while it is read, as the library keeps them out of a
// template it opens itself: false when a writer holds it now. True where the file system takes
// no locks, and on Windows, where the file is opened so that no writer gets in.
bool HoldAgainstWriters(int Fd);

// Whether Fd is an open descriptor.
bool IsOpenDescriptor(int Fd);

// The width in columns of the terminal Fd is on, or 0 when it is none.
int TerminalColumns(int Fd);

}  // namespace qxtool

#endif

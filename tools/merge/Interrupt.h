// SIGINT, SIGTERM and SIGHUP end the tool with status 128 + the signal at any moment: at once
// when nothing needs undoing (an unnamed output file vanishes by itself), else once the code
// that set up the cleanup has noticed the signal and undone its work.
#ifndef QELSORBX_TOOLS_INTERRUPT_H
#define QELSORBX_TOOLS_INTERRUPT_H

#include <csignal>
#include <string>

namespace qxtool {

// Installs the handlers (without SA_RESTART, so that blocking calls return early where the tool
// must notice the signal itself) and ignores SIGPIPE, so that a closed pipe is a write error
// the tool reports.
void InstallInterruptHandlers();

// In a worker process just forked: none of the parent's cleanups is pending here, and a signal
// ends the worker without a message, which is the parent's to write.
void InterruptsInWorker();

// Between these, a signal is only recorded: some cleanup is pending (a file with a hidden name
// to remove, workers to stop and wait for). They nest; when the last ends, a signal recorded
// meanwhile ends the tool.
void BeginCleanup();
void EndCleanup();

// Whether standard error has a line open (the progress bar's), which a message must first end.
void SetErrorLineOpen(bool Open);

// The signal received while a cleanup was pending, or 0. Read in line: the merge's progress
// callback asks before every field.
extern volatile std::sig_atomic_t GSignal;
inline int InterruptSignal() { return GSignal; }

// The message for the tool stopped by Signal, "stopped by Interrupt".
std::string StoppedBy(int Signal);

// Throws TToolError with status 128 + signal when a signal was received.
void ThrowIfInterrupted();

}  // namespace qxtool

#endif

// SIGINT, SIGTERM and SIGHUP end the tool after the running merge stops and its output is
// removed; the handlers only record the signal.
#ifndef QELSORBX_TOOLS_INTERRUPT_H
#define QELSORBX_TOOLS_INTERRUPT_H

namespace qxtool {

// Installs the handlers (without SA_RESTART, so that blocking reads and writes return early)
// and ignores SIGPIPE, so that a closed pipe is a write error the tool reports.
void InstallInterruptHandlers();

// The signal received, or 0.
int InterruptSignal();

// Throws TToolError with status 128 + signal when a signal was received.
void ThrowIfInterrupted();

}  // namespace qxtool

#endif

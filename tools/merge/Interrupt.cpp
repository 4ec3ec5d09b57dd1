#include "Interrupt.h"

#include <unistd.h>

#include <csignal>
#include <string>

#include "System.h"
#include "ToolError.h"

namespace qxtool {

volatile std::sig_atomic_t GSignal = 0;

namespace {

volatile std::sig_atomic_t GCleanups = 0;
volatile std::sig_atomic_t GQuiet = 0;
volatile std::sig_atomic_t GLineOpen = 0;

// The error lines, one per stop signal, formed before any signal can come: the handler may only
// write them.
std::string GLines[3];

[[noreturn]] void EndNow(int Signal) {
  if (GLineOpen && !GQuiet && write(STDERR_FILENO, "\n", 1) < 0) _exit(128 + Signal);
  for (size_t I = 0; I < kStopSignalCount && !GQuiet; ++I)
    if (kStopSignals[I] == Signal &&
        write(STDERR_FILENO, GLines[I].data(), static_cast<unsigned>(GLines[I].size())) < 0)
      break;
  _exit(128 + Signal);
}

extern "C" void OnSignal(int Signal) {
  GSignal = Signal;
  if (GCleanups == 0) EndNow(Signal);
}

}  // namespace

void InstallInterruptHandlers() {
  for (size_t I = 0; I < kStopSignalCount; ++I) GLines[I] = "qelsorbx-merge: " + StoppedBy(kStopSignals[I]) + "\n";
  InstallStopHandler(OnSignal);
}

void InterruptsInWorker() {
  GQuiet = 1;
  GCleanups = 0;
}

void SetErrorLineOpen(bool Open) { GLineOpen = Open; }

void BeginCleanup() { GCleanups = GCleanups + 1; }

void EndCleanup() {
  GCleanups = GCleanups - 1;
  // What a signal heard meanwhile waited for is done.
  if (GCleanups == 0 && GSignal) EndNow(GSignal);
}

std::string StoppedBy(int Signal) { return std::string("stopped by ") + SignalName(Signal); }

void ThrowIfInterrupted() {
  if (const int Signal = GSignal) throw TToolError(128 + Signal, StoppedBy(Signal));
}

}  // namespace qxtool

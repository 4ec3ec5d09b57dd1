#include "Interrupt.h"

#include <csignal>
#include <cstring>
#include <string>

#include "ToolError.h"

namespace qxtool {
namespace {

volatile std::sig_atomic_t GSignal = 0;

extern "C" void RecordSignal(int Signal) { GSignal = Signal; }

}  // namespace

void InstallInterruptHandlers() {
  struct sigaction Action;
  std::memset(&Action, 0, sizeof Action);
  Action.sa_handler = RecordSignal;
  sigemptyset(&Action.sa_mask);
  for (const int Signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(Signal, &Action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

int InterruptSignal() { return GSignal; }

void ThrowIfInterrupted() {
  if (const int Signal = GSignal)
    throw TToolError(128 + Signal, std::string("stopped by ") + strsignal(Signal));
}

}  // namespace qxtool

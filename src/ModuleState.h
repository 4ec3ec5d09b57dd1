// The state the library keeps for the whole process, created when the module is loaded and
// released when it is unloaded.
#ifndef QELSORBX_MODULESTATE_H
#define QELSORBX_MODULESTATE_H

#include <memory>
#include <string>

#include "HostCall.h"
#include "platform/Platform.h"
#include "platform/Threads.h"
#include "qelsorbx.h"
#include "vars/QelSorbentixVars.h"

namespace qelsorbx {

// The outcome of one thread's most recent call.
struct TLastError {
  TMergeStatus Status = msOk;
  std::string Message;
};

struct TModuleState {
  TModuleState();
  explicit TModuleState(std::unique_ptr<platform::TNameComparer> NameComparer);

  // Keeps Status and Message as the calling thread's last error and returns Status, or
  // msOutOfMemory with "Out of memory" if there is no room for the message.
  TMergeStatus Record(TMergeStatus Status, std::string_view Message) noexcept;
  // The calling thread's last error: a success until one of its calls fails.
  const TLastError& LastError() const noexcept;

  std::unique_ptr<platform::TNameComparer> Comparer;
  TQelSorbentixVars MergeVars;
  // The host's most recent answer to a lookup; kept across lookups and merges.
  std::string LookupAnswer;
  TAbortRequest AbortRequest;
  // Each thread's TLastError, made at its first failure.
  platform::TThreadSlot LastErrors;
};

// Null before set-up, after tear-down, and when set-up failed.
extern TModuleState* Module;

}  // namespace qelsorbx

#endif

// The state the library keeps for the whole process, created when the module is loaded and
// released when it is unloaded.
#ifndef QELSORBX_MODULESTATE_H
#define QELSORBX_MODULESTATE_H

#include <memory>
#include <string>

#include "platform/HostCall.h"
#include "platform/Platform.h"
#include "qelsorbx.h"
#include "vars/QelSorbentixVars.h"

namespace qelsorbx {

struct TModuleState {
  TModuleState();

  std::unique_ptr<platform::TNameComparer> Comparer;
  TQelSorbentixVars MergeVars;
  // The host's most recent answer to a lookup; kept across lookups and merges.
  std::string LookupAnswer;
  TAbortRequest AbortRequest;
  TMergeStatus LastStatus = msOk;
  std::string LastMessage;
};

// Null before set-up, after tear-down, and when set-up failed.
extern TModuleState* Module;

// Creates the state; false if memory ran out, with nothing left behind.
bool SetUpModule() noexcept;
void TearDownModule() noexcept;

}  // namespace qelsorbx

#endif

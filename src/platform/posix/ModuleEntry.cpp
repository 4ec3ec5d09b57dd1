// Set-up when the shared object is loaded and tear-down when it is unloaded, including at the
// end of a process that still has it loaded. A loader on POSIX cannot be told that set-up
// failed; every export then answers msOutOfMemory instead.
#include "platform/ModuleHooks.h"

namespace {

__attribute__((constructor)) void LoadModule() { qelsorbx::platform::ModuleLoaded(); }

__attribute__((destructor)) void UnloadModule() { qelsorbx::platform::ModuleUnloading(); }

}  // namespace

// Set-up when the shared object is loaded and tear-down when it is unloaded, including at the
// end of a process that still has it loaded. A loader on POSIX cannot be told that set-up
// failed; every export then answers msOutOfMemory instead. The fork handler is the shared
// object's own: the system drops it when the object is unloaded.
#include <pthread.h>

#include "platform/ModuleHooks.h"
#include "platform/Threads.h"

namespace {

// The child of a fork has only the thread that forked: another thread's call into the library
// has vanished with it, holding the lock.
void ForkedChild() {
  if (qelsorbx::platform::RenewLockInForkedChild()) qelsorbx::platform::ForkedDuringAnotherCall();
}

__attribute__((constructor)) void LoadModule() {
  pthread_atfork(nullptr, nullptr, ForkedChild);
  qelsorbx::platform::ModuleLoaded();
}

__attribute__((destructor)) void UnloadModule() { qelsorbx::platform::ModuleUnloading(); }

}  // namespace

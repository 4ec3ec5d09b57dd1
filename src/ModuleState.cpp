#include "ModuleState.h"

#include "platform/ModuleHooks.h"

namespace qelsorbx {
namespace {

const TLastError kSuccess;
// Kept by a thread whose message found no room: it needs no memory of its own.
const TLastError kNoRoom{msOutOfMemory, "Out of memory"};

// A state that a fork's child does without (see ForkedDuringAnotherCall), kept reachable so
// that a leak checker in the child does not count it.
TModuleState* GAbandoned = nullptr;

void ReleaseLastError(void* Last) {
  if (Last != &kNoRoom) delete static_cast<TLastError*>(Last);
}

}  // namespace

TModuleState* Module = nullptr;

TModuleState::TModuleState() : TModuleState(platform::UserLocaleComparer()) {}

TModuleState::TModuleState(std::unique_ptr<platform::TNameComparer> NameComparer)
    : Comparer(std::move(NameComparer)), MergeVars(*Comparer), LastErrors(ReleaseLastError) {}

TMergeStatus TModuleState::Record(TMergeStatus Status, std::string_view Message) noexcept {
  auto* Last = static_cast<TLastError*>(LastErrors.Get());
  // A success needs no record of its own: an empty slot reads as one. This also frees the
  // slot of a thread whose last failure found no room for its record.
  if (Status == msOk && (Last == nullptr || Last == &kNoRoom)) {
    if (Last != nullptr) LastErrors.Set(nullptr);
    return Status;
  }
  if (Last == nullptr || Last == &kNoRoom) {
    Last = new (std::nothrow) TLastError;
    if (Last == nullptr || !LastErrors.Set(Last)) {
      delete Last;
      LastErrors.Set(const_cast<TLastError*>(&kNoRoom));
      return msOutOfMemory;
    }
  }
  Last->Status = Status;
  try {
    Last->Message = Message;
  } catch (...) {
    Last->Status = msOutOfMemory;
    Last->Message.clear();
    Last->Message.shrink_to_fit();
    Last->Message = kNoRoom.Message;  // fits the string's own storage: no allocation
  }
  return Last->Status;
}

const TLastError& TModuleState::LastError() const noexcept {
  const auto* Last = static_cast<const TLastError*>(LastErrors.Get());
  return Last ? *Last : kSuccess;
}

// The state is created on load; false if memory ran out, with nothing left behind.
bool platform::ModuleLoaded() noexcept {
  if (Module) return true;
  try {
    Module = new TModuleState;
  } catch (...) {
    return false;
  }
  return true;
}

// A call that another thread is still running as the process ends goes on using the state, so
// the state is then left to the process's end. Waiting for that call instead could wait for
// ever: on Windows the other threads are gone by now, holding what they held.
void platform::ModuleUnloading() noexcept {
  if (!platform::TryLockLibrary()) return;
  delete Module;
  Module = nullptr;
  platform::UnlockLibrary();
}

// The other thread may have left the state half changed, so the child does without it: it is
// abandoned, neither used nor released, and a fresh state takes its place, as at load. The
// comparer, which nothing changes after set-up, goes over to the fresh state, so that the child
// need not read the locale again.
void platform::ForkedDuringAnotherCall() noexcept {
  TModuleState* const Old = Module;
  Module = nullptr;
  if (!Old) return;
  Old->LastErrors.ReleaseCurrent();
  try {
    Module = new TModuleState(std::move(Old->Comparer));
  } catch (...) {
    // Every call then answers msOutOfMemory, as after a failed set-up.
  }
  GAbandoned = Old;
}

// Releases what the module keeps for the calling thread.
void platform::ThreadEnding() noexcept {
  if (Module) Module->LastErrors.ReleaseCurrent();
}

}  // namespace qelsorbx

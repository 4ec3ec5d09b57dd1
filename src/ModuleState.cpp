#include "ModuleState.h"

#include "platform/ModuleHooks.h"

namespace qelsorbx {
namespace {

const TLastError kSuccess;
// Kept by a thread whose message found no room: it needs no memory of its own.
const TLastError kNoRoom{msOutOfMemory, "Out of memory"};

void ReleaseLastError(void* Last) {
  if (Last != &kNoRoom) delete static_cast<TLastError*>(Last);
}

}  // namespace

TModuleState* Module = nullptr;

TModuleState::TModuleState()
    : Comparer(platform::UserLocaleComparer()), MergeVars(*Comparer), LastErrors(ReleaseLastError) {}

TMergeStatus TModuleState::Record(TMergeStatus Status, std::string_view Message) noexcept {
  auto* Last = static_cast<TLastError*>(LastErrors.Get());
  // A thread that never failed keeps nothing until it does.
  if (Last == nullptr && Status == msOk) return Status;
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

void platform::ModuleUnloading() noexcept {
  delete Module;
  Module = nullptr;
}

// Releases what the module keeps for the calling thread.
void platform::ThreadEnding() noexcept {
  if (Module) Module->LastErrors.ReleaseCurrent();
}

}  // namespace qelsorbx

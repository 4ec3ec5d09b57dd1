#include "ModuleState.h"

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

bool SetUpModule() noexcept {
  if (Module) return true;
  try {
    Module = new TModuleState;
  } catch (...) {
    return false;
  }
  return true;
}

void TearDownModule() noexcept {
  delete Module;
  Module = nullptr;
}

void EndThread() noexcept {
  if (Module) Module->LastErrors.ReleaseCurrent();
}

}  // namespace qelsorbx

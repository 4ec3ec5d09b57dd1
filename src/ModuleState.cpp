#include "ModuleState.h"

namespace qelsorbx {

TModuleState* Module = nullptr;

TModuleState::TModuleState() : Comparer(platform::UserLocaleComparer()), MergeVars(*Comparer) {}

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

}  // namespace qelsorbx

#include "vars/QelSorbentixVars.h"

namespace qelsorbx {

void TQelSorbentixVars::ClearVars() noexcept {
  FNames.clear();
  FValues.clear();
  FIndex.clear();
}

int32_t TQelSorbentixVars::IndexOf(const std::string& Key) const {
  const auto Found = FIndex.find(Key);
  return Found == FIndex.end() ? -1 : Found->second;
}

bool TQelSorbentixVars::FindVar(const std::string& Name, std::string& Value) const {
  const int32_t I = IndexOf(FComparer.Key(Name));
  if (I < 0) return false;
  Value = FValues[static_cast<size_t>(I)];
  return true;
}

void TQelSorbentixVars::SetVar(std::string Name, std::string Value) {
  std::string Key = FComparer.Key(Name);
  const int32_t I = IndexOf(Key);
  if (I >= 0) {
    FValues[static_cast<size_t>(I)].swap(Value);
    return;
  }
  // Every step that can fail comes before the first change, and the appends after the
  // reservations cannot fail.
  FNames.reserve(FNames.size() + 1);
  FValues.reserve(FValues.size() + 1);
  FIndex.emplace(std::move(Key), static_cast<int32_t>(FNames.size()));
  FNames.push_back(std::move(Name));
  FValues.push_back(std::move(Value));
}

}  // namespace qelsorbx

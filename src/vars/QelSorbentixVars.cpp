#include "vars/QelSorbentixVars.h"

#include <algorithm>

namespace qelsorbx {
namespace {

void ReserveOneMore(std::vector<std::string>& List) {
  if (List.size() == List.capacity()) List.reserve(std::max<size_t>(8, 2 * List.capacity()));
}

}  // namespace

size_t TQelSorbentixVars::TKeyHash::operator()(const TFoldedName& Name) const noexcept {
  // FNV-1a, one byte at a time: names are short, and the fold goes into the same pass.
  uint64_t Hash = 0xcbf29ce484222325ull;
  for (const char C : Name.Name) {
    const auto Byte = static_cast<unsigned char>(C);
    Hash = (Hash ^ (Name.Fold ? (*Name.Fold)[Byte] : Byte)) * 0x100000001b3ull;
  }
  return static_cast<size_t>(Hash);
}

bool TQelSorbentixVars::TKeyEqual::operator()(const TFoldedName& Name,
                                               const std::string& Key) const noexcept {
  if (Name.Name.size() != Key.size()) return false;
  if (!Name.Fold) return Name.Name == Key;
  for (size_t I = 0; I < Key.size(); ++I)
    if ((*Name.Fold)[static_cast<unsigned char>(Name.Name[I])] !=
        static_cast<unsigned char>(Key[I]))
      return false;
  return true;
}

void TQelSorbentixVars::ClearVars() noexcept {
  FNames.clear();
  FValues.clear();
  FIndex.clear();
}

int32_t TQelSorbentixVars::IndexOf(const TFoldedName& Name) const {
  const auto Found = FIndex.find(Name);
  return Found == FIndex.end() ? -1 : Found->second;
}

bool TQelSorbentixVars::FindVar(const std::string& Name, std::string& Value) const {
  const int32_t I = FFold ? IndexOf({Name, FFold}) : IndexOf({FComparer.Key(Name), nullptr});
  if (I < 0) return false;
  Value = FValues[static_cast<size_t>(I)];
  return true;
}

void TQelSorbentixVars::SetVar(std::string Name, std::string Value) {
  std::string Key = FComparer.Key(Name);
  const int32_t I = IndexOf({Key, nullptr});
  if (I >= 0) {
    FValues[static_cast<size_t>(I)].swap(Value);
    return;
  }
  // Every step that can fail comes before the first change, and the appends after the
  // reservations cannot fail. The lists grow geometrically: reserving one more entry at a time
  // would copy the whole table on every new name.
  ReserveOneMore(FNames);
  ReserveOneMore(FValues);
  FIndex.emplace(std::move(Key), static_cast<int32_t>(FNames.size()));
  FNames.push_back(std::move(Name));
  FValues.push_back(std::move(Value));
}

}  // namespace qelsorbx

#include "vars/QelSorbentixVars.h"

#include <algorithm>
#include <cstring>

namespace qelsorbx {
namespace {

// FNV-1a over the name's bytes folded through Fold (as they are, if Fold is null): the hash of
// a name through the fold is the hash of its key.
uint32_t HashOf(std::string_view Name, const std::array<unsigned char, 256>* Fold) {
  uint32_t Hash = 2166136261u;
  if (Fold) {
    for (const char C : Name) Hash = (Hash ^ (*Fold)[static_cast<unsigned char>(C)]) * 16777619u;
  } else {
    for (const char C : Name) Hash = (Hash ^ static_cast<unsigned char>(C)) * 16777619u;
  }
  return Hash;
}

bool SameKey(std::string_view Name, const std::array<unsigned char, 256>* Fold,
             std::string_view Key) {
  if (Name.size() != Key.size()) return false;
  if (!Fold) return Name == Key;
  for (size_t I = 0; I < Key.size(); ++I)
    if ((*Fold)[static_cast<unsigned char>(Name[I])] != static_cast<unsigned char>(Key[I]))
      return false;
  return true;
}

// The lists grow geometrically: reserving one more entry at a time would copy the whole table on
// every new name.
void ReserveOneMore(std::vector<std::string>& List) {
  if (List.size() == List.capacity()) List.reserve(std::max<size_t>(8, 2 * List.capacity()));
}

}  // namespace

void TQelSorbentixVars::ClearVars() noexcept {
  FNames.clear();
  FValues.clear();
  FKeys.clear();
  FIndex.clear();
}

const TQelSorbentixVars::TSlot* TQelSorbentixVars::SlotOf(std::string_view Name, const TFold* Fold,
                                                           uint32_t Hash) const {
  if (FIndex.empty()) return nullptr;
  const size_t Mask = FIndex.size() - 1;
  for (size_t I = Hash & Mask;; I = (I + 1) & Mask) {
    const TSlot& Slot = FIndex[I];
    if (Slot.Entry < 0) return nullptr;
    if (Slot.Hash != Hash) continue;
    const bool Same = Slot.Short ? SameKey(Name, Fold, {Slot.Bytes, Slot.KeyLength})
                                 : SameKey(Name, Fold, FKeys[static_cast<size_t>(Slot.Entry)]);
    if (Same) return &Slot;
  }
}

void TQelSorbentixVars::FillShort(TSlot& Slot) const {
  const std::string& Key = FKeys[static_cast<size_t>(Slot.Entry)];
  const std::string& Value = FValues[static_cast<size_t>(Slot.Entry)];
  Slot.Short = Key.size() + Value.size() <= kShortBytes;
  if (!Slot.Short) return;
  Slot.KeyLength = static_cast<uint8_t>(Key.size());
  Slot.ValueLength = static_cast<uint8_t>(Value.size());
  std::memcpy(Slot.Bytes, Key.data(), Key.size());
  std::memcpy(Slot.Bytes + Key.size(), Value.data(), Value.size());
}

void TQelSorbentixVars::ReserveSlot() {
  if (2 * (FKeys.size() + 1) <= FIndex.size()) return;
  std::vector<TSlot> Grown(std::max<size_t>(16, 2 * FIndex.size()));
  const size_t Mask = Grown.size() - 1;
  for (const TSlot& Slot : FIndex) {
    if (Slot.Entry < 0) continue;
    size_t I = Slot.Hash & Mask;
    while (Grown[I].Entry >= 0) I = (I + 1) & Mask;
    Grown[I] = Slot;
  }
  FIndex.swap(Grown);
}

bool TQelSorbentixVars::FindVar(const std::string& Name, std::string& Value) const {
  const TSlot* Slot;
  if (FFold) {
    Slot = SlotOf(Name, FFold, HashOf(Name, FFold));
  } else {
    const std::string Key = FComparer.Key(Name);
    Slot = SlotOf(Key, nullptr, HashOf(Key, nullptr));
  }
  if (!Slot) return false;
  if (Slot->Short)
    Value.assign(Slot->Bytes + Slot->KeyLength, Slot->ValueLength);
  else
    Value = FValues[static_cast<size_t>(Slot->Entry)];
  return true;
}

void TQelSorbentixVars::SetVar(std::string Name, std::string Value) {
  std::string Key = FComparer.Key(Name);
  const uint32_t Hash = HashOf(Key, nullptr);
  if (const TSlot* Found = SlotOf(Key, nullptr, Hash)) {
    TSlot& Slot = FIndex[static_cast<size_t>(Found - FIndex.data())];
    FValues[static_cast<size_t>(Slot.Entry)].swap(Value);
    FillShort(Slot);
    return;
  }
  // Every step that can fail comes before the first change; what follows the reservations
  // cannot fail.
  ReserveOneMore(FNames);
  ReserveOneMore(FValues);
  ReserveOneMore(FKeys);
  ReserveSlot();
  const auto Entry = static_cast<int32_t>(FNames.size());
  const size_t Mask = FIndex.size() - 1;
  size_t Slot = Hash & Mask;
  while (FIndex[Slot].Entry >= 0) Slot = (Slot + 1) & Mask;
  FNames.push_back(std::move(Name));
  FValues.push_back(std::move(Value));
  FKeys.push_back(std::move(Key));
  FIndex[Slot].Hash = Hash;
  FIndex[Slot].Entry = Entry;
  FillShort(FIndex[Slot]);
}

}  // namespace qelsorbx

#include "vars/QelSorbentixVars.h"

#include <algorithm>
#include <cstring>

namespace qelsorbx {
namespace {

using fold::HashWords;
using fold::WordAt;

uint32_t HashOf(std::string_view Key) {
  return HashWords(Key.size(), [Key](size_t I) { return WordAt(Key, I); });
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

const TQelSorbentixVars::TSlot* TQelSorbentixVars::SlotOf(std::string_view Key,
                                                           uint32_t Hash) const {
  return SlotOf(Hash, [this, Key](const TSlot& Slot) { return KeyOf(Slot) == Key; });
}

std::string_view TQelSorbentixVars::KeyOf(const TSlot& Slot) const {
  if (Slot.Short) return {Slot.Bytes, Slot.KeyLength};
  return FKeys[static_cast<size_t>(Slot.Entry)];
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
  TIndex Grown(std::max<size_t>(16, 2 * FIndex.size()));
  const size_t Mask = Grown.size() - 1;
  for (const TSlot& Slot : FIndex) {
    if (Slot.Entry < 0) continue;
    size_t I = Slot.Hash & Mask;
    while (Grown[I].Entry >= 0) I = (I + 1) & Mask;
    Grown[I] = Slot;
  }
  FIndex.swap(Grown);
}

bool TQelSorbentixVars::FindVar(std::string_view Name, std::string& Value) const {
  std::string_view Found;
  if (!FindVar(Name, Found)) return false;
  Value.assign(Found);
  return true;
}

bool TQelSorbentixVars::FindKeyed(std::string_view Name, std::string_view& Value) const {
  const std::string Key = FComparer.Key(Name);
  const TSlot* Slot = SlotOf(Key, HashOf(Key));
  if (!Slot) return false;
  Value = ValueOf(*Slot);
  return true;
}

void TQelSorbentixVars::Prefetch(std::string_view Name) const {
  if (!FFold || Name.size() > fold::TFoldedName::kMaxLength || FIndex.empty()) return;
  uint64_t First, Second;
  const uint32_t Hash = FoldPair(Name, First, Second)
                            ? fold::HashPair(Name.size(), First, Second)
                            : fold::TFoldedName(Name, *FFold, FFoldKind).Hash();
  __builtin_prefetch(&FIndex[Hash & (FIndex.size() - 1)]);
}

void TQelSorbentixVars::SetVar(std::string Name, std::string Value) {
  std::string Key = FComparer.Key(Name);
  const uint32_t Hash = HashOf(Key);
  if (const TSlot* Found = SlotOf(Key, Hash)) {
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

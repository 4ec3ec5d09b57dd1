#include "vars/QelSorbentixVars.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace qelsorbx {
using fold::HashWords;
using fold::WordAt;

void TQelSorbentixVars::ClearVars() noexcept {
  FNames.clear();
  FValues.clear();
  FKeys.clear();
  FIndex.clear();
  FLookups.Clear();
}

const TQelSorbentixVars::TSlot* TQelSorbentixVars::SlotOfKey(std::string_view Key,
                                                              uint32_t Hash) const {
  return SlotOf(Hash, [&](const TSlot& Slot) {
    if (Slot.KeyHeld) return std::string_view(Slot.Bytes, Slot.KeyLength) == Key;
    return IsEntryKey(Slot, Key.size(), [Key](size_t I) { return WordAt(Key, I); });
  });
}

bool TQelSorbentixVars::IsEntryPair(const TSlot& Slot, size_t Length, uint64_t First,
                                    uint64_t Second) const {
  return IsEntryKey(Slot, Length, [&](size_t I) { return I == 0 ? First : Second; });
}

const TQelSorbentixVars::TSlot* TQelSorbentixVars::SlotOfName(std::string_view Name) const {
  const fold::TFoldedKey Key(Name, *FFold, FFoldKind);
  return SlotOfKey(Key.View(), HashOf(Key.View()));
}

// Names that differ only in the case of ASCII letters share their answer, where the comparer
// says they share their key: such a name is cached by its lowering, made in Lowered.
std::string_view TQelSorbentixVars::CachedAs(std::string_view Name,
                                             std::optional<fold::TLoweredName>& Lowered) const {
  if (FComparer.KeysLowerAscii() && fold::IsAscii(Name)) return Lowered.emplace(Name).View();
  return Name;
}

bool TQelSorbentixVars::FindKeyed(std::string_view Name, std::string_view& Value) const {
  std::optional<fold::TLoweredName> Lowered;
  const std::string_view Cached = CachedAs(Name, Lowered);
  const uint32_t Hash = HashOf(Cached);
  uint32_t EntryAfter;
  if (!FLookups.Find(Cached, Hash, EntryAfter)) {
    const std::string Key = FComparer.Key(Cached);
    const TSlot* Slot = SlotOfKey(Key, HashOf(Key));
    EntryAfter = Slot ? Slot->EntryAfter : 0;
    FLookups.Add(Cached, Hash, EntryAfter);
  }
  if (EntryAfter == 0) return false;
  Value = FValues[EntryAfter - 1];
  return true;
}

void TQelSorbentixVars::FillShort(TSlot& Slot, std::string_view Key, std::string_view Value) {
  Slot.KeyHeld = Key.size() <= kShortBytes;
  Slot.ValueHeld = Key.size() + Value.size() <= kShortBytes;
  if (!Slot.KeyHeld) return;
  Slot.KeyLength = static_cast<uint8_t>(Key.size());
  if (!Key.empty()) std::memcpy(Slot.Bytes, Key.data(), Key.size());
  if (!Slot.ValueHeld) return;
  Slot.ValueLength = static_cast<uint8_t>(Value.size());
  // A host may hand an empty value as a null pointer.
  if (!Value.empty()) std::memcpy(Slot.Bytes + Key.size(), Value.data(), Value.size());
}

void TQelSorbentixVars::ReserveSlot(size_t Entries) {
  if (2 * (Entries + 1) <= FIndex.size()) return;
  TIndex Grown(std::max<size_t>(16, 2 * FIndex.size()));
  const size_t Mask = Grown.size() - 1;
  for (size_t K = 0; K < FIndex.size(); ++K) {
    const TSlot& Slot = FIndex[K];
    if (Slot.Free()) continue;
    size_t I = Slot.Hash & Mask;
    while (!Grown[I].Free()) I = (I + 1) & Mask;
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

void TQelSorbentixVars::Prefetch(std::string_view Name, const TLookupKey& Key) const {
  if (!FFold || FIndex.empty()) return;
  const uint32_t Hash =
      Key.InWords ? Key.Hash
                  : HashWords(Name.size(), [&](size_t I) { return FoldedWord(Name, I); });
  __builtin_prefetch(&FIndex[Hash & (FIndex.size() - 1)]);
}

// The key is folded once, on the stack for a short name, and serves the search, the hash and
// the slot's copy.
void TQelSorbentixVars::SetVar(std::string_view Name, std::string_view Value) {
  if (FFold) {
    const fold::TFoldedKey Key(Name, *FFold, FFoldKind);
    return SetKeyed(Name, Value, Key.View(), nullptr, {});
  }
  std::string Keyed = FComparer.Key(Name);
  std::optional<fold::TLoweredName> Lowered;
  const std::string_view Cached = CachedAs(Name, Lowered);
  SetKeyed(Name, Value, Keyed, &Keyed, Cached);
}

void TQelSorbentixVars::SetKeyed(std::string_view Name, std::string_view Value,
                                 std::string_view Key, std::string* Keyed,
                                 std::string_view Cached) {
  const uint32_t Hash = HashOf(Key);
  if (const TSlot* Found = SlotOfKey(Key, Hash)) {
    TSlot& Slot = FIndex[static_cast<size_t>(Found - FIndex.data())];
    std::string& Old = FValues[Slot.Entry()];
    std::string Copy(Value);
    Old.swap(Copy);
    FillShort(Slot, Key, Old);
    return;
  }
  // Every step that can fail comes before the first change, or is undone: what follows the
  // appends cannot fail. A name missing until now may have been looked up.
  FLookups.ForgetMisses();
  const size_t Entries = FNames.size();
  ReserveSlot(Entries);
  const size_t Mask = FIndex.size() - 1;
  size_t Slot = Hash & Mask;
  while (!FIndex[Slot].Free()) Slot = (Slot + 1) & Mask;
  FNames.emplace_back(Name);
  try {
    FValues.emplace_back(Value);
  } catch (...) {
    FNames.pop_back();
    throw;
  }
  if (Keyed) {
    try {
      FKeys.push_back(std::move(*Keyed));
    } catch (...) {
      FValues.pop_back();
      FNames.pop_back();
      throw;
    }
  }
  FIndex[Slot].Hash = Hash;
  FIndex[Slot].EntryAfter = static_cast<uint32_t>(Entries + 1);
  // Key viewed the string now moved into the list.
  FillShort(FIndex[Slot], Keyed ? std::string_view(FKeys.back()) : Key, Value);
  // The key just made serves the lookups of this name too, which then make none.
  if (Keyed) FLookups.Add(Cached, HashOf(Cached), FIndex[Slot].EntryAfter);
}

}  // namespace qelsorbx

#include "vars/QelSorbentixVars.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#include "platform/CopyBytes.h"

namespace qelsorbx {
using fold::HashWords;
using fold::WordAt;

namespace {

// Copies Bytes to To and returns the end of the copy; a host may hand empty bytes as a null
// pointer.
[[gnu::always_inline]] inline char* CopyTo(char* To, std::string_view Bytes) {
  CopyBytes(To, Bytes.data(), Bytes.size());
  return To + Bytes.size();
}

// A + B, raising std::bad_alloc where that is more than memory can hold.
size_t RoomFor(size_t A, size_t B) {
  if (A > std::numeric_limits<size_t>::max() - B) throw std::bad_alloc();
  return A + B;
}

}  // namespace

void TQelSorbentixVars::ClearVars() noexcept {
  std::vector<TEntry>().swap(FEntries);
  FArena.Clear();
  FIndex.clear();
  FBuckets = 0;
  FBucketsUsed = 0;
  FLookups.Clear();
}

const TQelSorbentixVars::TSlot* TQelSorbentixVars::SlotOfKey(std::string_view Key,
                                                              uint32_t Hash) const {
  return SlotOf(Hash, [&](const TSlot& Slot) {
    if (Slot.KeyHeld) return std::string_view(BytesOf(Slot), Slot.KeyLength) == Key;
    return IsEntryKey(Slot, Key.size(), [Key](size_t I) { return WordAt(Key, I); });
  });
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
    EntryAfter = Slot ? static_cast<uint32_t>(Slot->Entry() + 1) : 0;
    FLookups.Add(Cached, Hash, EntryAfter);
  }
  if (EntryAfter == 0) return false;
  Value = ValueOf(FEntries[EntryAfter - 1]);
  return true;
}

void TQelSorbentixVars::FillShort(TSlot& Slot, std::string_view Key, std::string_view Value) {
  const size_t Room = (Slot.EntryAfter & kWide) ? kWideBytes : kShortBytes;
  Slot.KeyHeld = Key.size() <= Room;
  Slot.ValueHeld = Key.size() + Value.size() <= Room;
  if (!Slot.KeyHeld) return;
  Slot.KeyLength = static_cast<uint8_t>(Key.size());
  char* const Values = CopyTo(const_cast<char*>(BytesOf(Slot)), Key);
  if (!Slot.ValueHeld) return;
  Slot.ValueLength = static_cast<uint8_t>(Value.size());
  CopyTo(Values, Value);
}

TQelSorbentixVars::TSlot& TQelSorbentixVars::PlaceIn(TBucket* Index, size_t Mask, uint32_t Hash,
                                                     bool Wide, size_t& BucketsUsed) {
  for (size_t I = Hash & Mask;; I = (I + 1) & Mask) {
    TSlot* const Slots = Index[I].Slots;
    if (Slots[0].Free()) {
      ++BucketsUsed;
      return Slots[0];
    }
    if (!Wide && !(Slots[0].EntryAfter & kWide) && Slots[1].Free()) return Slots[1];
    Slots[0].EntryAfter |= kPassed;
  }
}

void TQelSorbentixVars::GrowIndex() {
  const size_t Buckets = std::max<size_t>(8, 2 * FBuckets);
  TIndex Grown(Buckets + 1);
  const size_t Mask = Buckets - 1;
  size_t BucketsUsed = 0;
  for (size_t K = 0; K < FBuckets; ++K) {
    const TSlot* const Slots = FIndex[K].Slots;
    if (Slots[0].Free()) continue;
    // A wide slot moves whole; the flags of the bucket it leaves are not its own.
    const bool Wide = Slots[0].EntryAfter & kWide;
    TSlot& First = PlaceIn(Grown.data(), Mask, Slots[0].Hash, Wide, BucketsUsed);
    std::memcpy(&First, &Slots[0], Wide ? sizeof(TBucket) : sizeof(TSlot));
    First.EntryAfter = Slots[0].EntryAfter & ~kPassed;
    if (Wide || Slots[1].Free()) continue;
    PlaceIn(Grown.data(), Mask, Slots[1].Hash, false, BucketsUsed) = Slots[1];
  }
  FIndex.swap(Grown);
  FBuckets = Buckets;
  FBucketsUsed = BucketsUsed;
}

bool TQelSorbentixVars::FindVar(std::string_view Name, std::string& Value) const {
  std::string_view Found;
  if (!FindVar(Name, Found)) return false;
  Value.assign(Found);
  return true;
}

void TQelSorbentixVars::PrefetchName(std::string_view Name) const {
  if (!FFold || !FBuckets) return;
  const uint32_t Hash = HashWords(Name.size(), [&](size_t I) { return FoldedWord(Name, I); });
  __builtin_prefetch(&FIndex[Hash & (FBuckets - 1)]);
}

// A short name is folded in registers, as a lookup folds it; another's key is folded once, on
// the stack when it is short. The key serves the search, the hash and the slot's copy.
void TQelSorbentixVars::SetVar(std::string_view Name, std::string_view Value) {
  if (FFold) {
    const TLookupKey Words = KeyOf(Name);
    if (Words.InWords) {
      const uint64_t Pair[] = {Words.First, Words.Second};
      const std::string_view Key(reinterpret_cast<const char*>(Pair), Name.size());
      return SetKeyed(Name, Value, Key, Words.Hash, SlotOfPair(Name.size(), Words), false, {});
    }
    const fold::TFoldedKey Key(Name, *FFold, FFoldKind);
    const uint32_t Hash = HashOf(Key.View());
    return SetKeyed(Name, Value, Key.View(), Hash, SlotOfKey(Key.View(), Hash), false, {});
  }
  const std::string Key = FComparer.Key(Name);
  std::optional<fold::TLoweredName> Lowered;
  const std::string_view Cached = CachedAs(Name, Lowered);
  const uint32_t Hash = HashOf(Key);
  SetKeyed(Name, Value, Key, Hash, SlotOfKey(Key, Hash), true, Cached);
}

// A value that outgrows its room takes new room, twice the old up to a bound, so that a value
// set again and again at growing lengths leaves a bounded part of the arena unused; the room it
// leaves is given back, which frees a large value's block at once.
void TQelSorbentixVars::Replace(TEntry& Entry, std::string_view Value) {
  constexpr size_t kMostDoubled = size_t{1} << 20;
  if (Value.size() > Entry.ValueRoom) {
    const size_t Room = std::max(Value.size(), std::min(2 * size_t{Entry.ValueRoom}, kMostDoubled));
    char* const Left = Entry.Value;
    Entry.Value = FArena.Take(Room);
    Entry.ValueRoom = static_cast<uint32_t>(Room);
    // The value may be the entry's own bytes, as a view of the table, which stay where they are
    // until it is copied.
    CopyTo(Entry.Value, Value);
    // The entry's first room, which begins at its name, holds the name too.
    if (Left != Entry.Name) FArena.Release(Left);
  } else if (!Value.empty()) {
    std::memmove(Entry.Value, Value.data(), Value.size());
  }
  Entry.ValueLength = static_cast<uint32_t>(Value.size());
}

void TQelSorbentixVars::SetKeyed(std::string_view Name, std::string_view Value,
                                 std::string_view Key, uint32_t Hash, const TSlot* Found,
                                 bool Keyed, std::string_view Cached) {
  if (Found) {
    // The table's own slot, found by a search that changes nothing.
    TSlot& Slot = const_cast<TSlot&>(*Found);
    TEntry& Entry = FEntries[Slot.Entry()];
    Replace(Entry, Value);
    FillShort(Slot, Key, ValueOf(Entry));
    return;
  }
  // Every step that can fail comes before the first change: what follows the entry's append
  // cannot fail. A name missing until now may have been looked up.
  FLookups.ForgetMisses();
  const size_t Entries = FEntries.size();
  if (Entries + 1 > kEntryBits) throw std::bad_alloc();
  ReserveSlot();
  const std::string_view Stored = Keyed ? Key : std::string_view();
  char* const Room = FArena.Take(RoomFor(RoomFor(Name.size(), Stored.size()), Value.size()));
  char* Values = CopyTo(Room, Name);
  if (Keyed) Values = CopyTo(Values, Stored);
  CopyTo(Values, Value);
  const auto Length = [](std::string_view Bytes) { return static_cast<uint32_t>(Bytes.size()); };
  // Room taken for an entry not appended stays unused until the table is cleared.
  FEntries.push_back({Room, Values, Length(Name), Length(Stored), Length(Value), Length(Value)});
  // A key and value that do not fit a slot but fit a line take a wide one, where lookups read
  // it: a comparer's keys made as strings are looked up through the cache of answers.
  const size_t Held = Key.size() + Value.size();
  const bool Wide = !Keyed && Held > kShortBytes && Held <= kWideBytes;
  TSlot& Slot = PlaceIn(FIndex.data(), FBuckets - 1, Hash, Wide, FBucketsUsed);
  Slot.Hash = Hash;
  Slot.EntryAfter = static_cast<uint32_t>(Entries + 1) | (Wide ? kWide : 0);
  FillShort(Slot, Key, Value);
  if (Keyed) FLookups.Add(Cached, HashOf(Cached), static_cast<uint32_t>(Entries + 1));
}

}  // namespace qelsorbx

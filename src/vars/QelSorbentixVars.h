// The table of named variables a merge substitutes for fields.
#ifndef QELSORBX_VARS_QELSORBENTIXVARS_H
#define QELSORBX_VARS_QELSORBENTIXVARS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"
#include "platform/TableMemory.h"
#include "vars/ByteArena.h"
#include "vars/FoldedName.h"
#include "vars/LookupCache.h"

namespace qelsorbx {

// Names and values are any bytes. Names are kept in the order first set and in the letter case
// first set; two names are the same when the comparer says so. An index over the comparer's keys
// finds a name in constant time; since the comparer's equality is exact key equality and no two
// names in the table are the same, it answers what a scan from the first entry would. With a
// comparer that folds byte by byte, a name's key is never built as a string: its words are
// folded as they are hashed and compared, so neither a lookup nor setting a variable allocates
// a key.
// Not thread-safe.
class TQelSorbentixVars {
 public:
  // REQUIRES: Comparer outlives the table.
  explicit TQelSorbentixVars(const platform::TNameComparer& Comparer)
      : FComparer(Comparer),
        FFold(Comparer.FoldTable()),
        FFoldKind(FFold ? fold::KindOf(*FFold) : fold::TFoldKind::Table) {}

  void ClearVars() noexcept;

  // Sets Value to the value of Name and returns true, or returns false and leaves Value as it was.
  bool FindVar(std::string_view Name, std::string& Value) const;
  // A name as a lookup takes it, folded and hashed once: for a prefetch and then the lookup.
  struct TLookupKey {
    uint64_t First = 0;
    uint64_t Second = 0;
    uint32_t Hash = 0;
    bool InWords = false;  // else the name is looked up another way, folded again
  };
  TLookupKey KeyOf(std::string_view Name) const {
    TLookupKey Key;
    if (FFold && FoldPair(Name, Key.First, Key.Second)) {
      // Most names: folded, hashed and compared in registers.
      Key.Hash = fold::HashPair(Name.size(), Key.First, Key.Second);
      Key.InWords = true;
    }
    return Key;
  }

  // The same as a view into the table, valid until the table next changes. Defined here, where
  // the merge loop's build sees it whole: the merge calls it for every field.
  bool FindVar(std::string_view Name, std::string_view& Value) const {
    return FindVar(Name, KeyOf(Name), Value);
  }
  // The same for Name, whose key is Key. The value is followed by kCopySlack readable bytes, for
  // fixed-width copies.
  bool FindVar(std::string_view Name, const TLookupKey& Key, std::string_view& Value) const {
    const TSlot* Slot;
    if (Key.InWords) {
      Slot = SlotOfPair(Name.size(), Key);
    } else if (FFold) {
      Slot = SlotOfName(Name);
    } else {
      return FindKeyed(Name, Value);
    }
    if (!Slot) return false;
    Value = ValueOf(*Slot);
    return true;
  }

  // True if the index is larger than a core's caches hold: a lookup then waits on memory.
  bool Large() const { return FBuckets * sizeof(TBucket) > kCachedIndexBytes; }

  // Starts fetching the part of the index where Name, whose key is Key, would be found, so that
  // a lookup of it soon after does not wait as long. Changes nothing. A key in words takes an
  // address and the fetch, in line; another is hashed out of line.
  void Prefetch(std::string_view Name, const TLookupKey& Key) const {
    if (!Key.InWords) return PrefetchName(Name);
    if (FBuckets) __builtin_prefetch(&FIndex[Key.Hash & (FBuckets - 1)]);
  }

  // Adds the variable, or replaces the value of the one of that name. On failure (out of memory)
  // the table is unchanged.
  void SetVar(std::string_view Name, std::string_view Value);

  // The variables in the order their names were first set, with those names' spelling.
  size_t Count() const { return FEntries.size(); }
  std::string_view NameAt(size_t I) const { return {FEntries[I].Name, FEntries[I].NameLength}; }
  std::string_view ValueAt(size_t I) const { return ValueOf(FEntries[I]); }

 private:
  using TFold = std::array<unsigned char, 256>;

  // A variable: its name, for a comparer that does not fold byte by byte the name's key right
  // after it, and its value, in room of its own that a replaced value reuses where it fits.
  struct TEntry {
    const char* Name;
    char* Value;
    uint32_t NameLength;
    uint32_t KeyLength;
    uint32_t ValueLength;
    uint32_t ValueRoom;
  };
  static std::string_view ValueOf(const TEntry& Entry) { return {Entry.Value, Entry.ValueLength}; }

  // One slot of the index, half a cache line: an entry and the hash of its key; all zero is a
  // free slot, so that fresh table memory needs no filling. A key short enough is copied into
  // the slot as well, and its value beside it when both fit, so that a lookup in a large table
  // touches one cache line and nothing else. The first slot of a bucket may be wide, taking the
  // whole line: its bytes then run on over the second.
  static constexpr size_t kShortBytes = 21;
  static constexpr size_t kWideBytes = 53;
  static constexpr size_t kCachedIndexBytes = 256 * 1024;
  // In the first slot's EntryAfter: the slot is wide; an entry whose probe began here or before
  // lies after this bucket.
  static constexpr uint32_t kWide = uint32_t{1} << 31;
  static constexpr uint32_t kPassed = uint32_t{1} << 30;
  static constexpr uint32_t kEntryBits = kPassed - 1;
  struct alignas(32) TSlot {
    uint32_t Hash = 0;
    uint32_t EntryAfter = 0;  // the entry's position + 1, and the bucket's flags
    bool Free() const { return EntryAfter == 0; }
    size_t Entry() const { return (EntryAfter & kEntryBits) - 1; }
    bool KeyHeld : 1 = false;    // Bytes begins with the key, of KeyLength bytes
    bool ValueHeld : 1 = false;  // and the value follows it, of ValueLength bytes
    uint8_t KeyLength = 0;
    uint8_t ValueLength = 0;
    // Followed by the rest of the slot up to a whole word, so that a short key is read and
    // compared a whole word at a time.
    char Bytes[kShortBytes] = {};
  };
  // A cache line of the index: two slots, or one wide.
  struct alignas(64) TBucket {
    TSlot Slots[2];
  };
  // Every key a lookup takes in words is held in its slot.
  static_assert(sizeof(TSlot) == 32 && sizeof(TBucket) == 64 && kShortBytes >= fold::kPairBytes &&
                offsetof(TSlot, Bytes) + kShortBytes == sizeof(TSlot) &&
                offsetof(TSlot, Bytes) + fold::kPairBytes <= sizeof(TSlot) &&
                offsetof(TSlot, Bytes) + kWideBytes == sizeof(TBucket));
  static const char* BytesOf(const TSlot& Slot) {
    return reinterpret_cast<const char*>(&Slot) + offsetof(TSlot, Bytes);
  }

  // True if Name's key is the plain ASCII lowering of Name, which holds up to 16 bytes; First
  // and Second are then its words, zero past its end.
  bool FoldPair(std::string_view Name, uint64_t& First, uint64_t& Second) const {
    if (FFoldKind == fold::TFoldKind::Table || Name.size() > fold::kPairBytes) return false;
    First = fold::WordAt(Name, 0);
    Second = Name.size() > fold::kWordBytes ? fold::WordAt(Name, fold::kWordBytes) : 0;
    if (FFoldKind == fold::TFoldKind::AsciiBelow && ((First | Second) & fold::kHighBits))
      return false;
    First = fold::LowerAscii(First);
    // Most names fit one word: the other is zero, which lowering keeps.
    if (Second) Second = fold::LowerAscii(Second);
    return true;
  }
  // The word at byte I of Name's key under the fold table. REQUIRES: FFold.
  uint64_t FoldedWord(std::string_view Name, size_t I) const {
    return fold::FoldedWordAt(Name, I, *FFold, FFoldKind);
  }

  // The slot, probing from Hash a bucket at a time, whose hash is Hash and whose key IsKey(slot)
  // accepts; null at the first bucket that no probe passed.
  template <class F>
  const TSlot* SlotOf(uint32_t Hash, F&& IsKey) const {
    if (!FBuckets) return nullptr;
    const size_t Mask = FBuckets - 1;
    for (size_t I = Hash & Mask;; I = (I + 1) & Mask) {
      const TSlot* const Slots = FIndex[I].Slots;
      const uint32_t Flags = Slots[0].EntryAfter;
      if (Flags == 0) return nullptr;
      if (Slots[0].Hash == Hash && IsKey(Slots[0])) return &Slots[0];
      if (!(Flags & kWide) && Slots[1].Hash == Hash && !Slots[1].Free() && IsKey(Slots[1]))
        return &Slots[1];
      if (!(Flags & kPassed)) return nullptr;
    }
  }
  // The slot of the key of Length bytes in Key's words.
  const TSlot* SlotOfPair(size_t Length, const TLookupKey& Key) const {
    return SlotOf(Key.Hash, [&](const TSlot& Slot) {
      return IsShortPair(Slot, Length, Key.First, Key.Second);
    });
  }
  // Prefetch for a key not in words.
  void PrefetchName(std::string_view Name) const;
  // The slot of Name, whatever its length. REQUIRES: FFold. Out of line.
  const TSlot* SlotOfName(std::string_view Name) const;
  // FindVar through the comparer's key, which is made once for the same bytes.
  bool FindKeyed(std::string_view Name, std::string_view& Value) const;
  // The bytes the lookups of Name are kept by in FLookups; Lowered holds them if they are not
  // Name's own.
  std::string_view CachedAs(std::string_view Name, std::optional<fold::TLoweredName>& Lowered) const;
  // The slot of the entry whose key is Key, of hash Hash.
  const TSlot* SlotOfKey(std::string_view Key, uint32_t Hash) const;
  static uint32_t HashOf(std::string_view Key) {
    return fold::HashWords(Key.size(), [Key](size_t I) { return fold::WordAt(Key, I); });
  }

  // True if Slot holds the key of Length bytes whose words are First and Second.
  static bool IsShortPair(const TSlot& Slot, size_t Length, uint64_t First, uint64_t Second) {
    if (!Slot.KeyHeld || Slot.KeyLength != Length) return false;
    const char* const Bytes = BytesOf(Slot);
    uint64_t Word;
    std::memcpy(&Word, Bytes, sizeof Word);
    if ((Word & fold::FirstBytes(Length)) != First) return false;
    if (Length <= fold::kWordBytes) return true;
    std::memcpy(&Word, Bytes + fold::kWordBytes, sizeof Word);
    return (Word & fold::FirstBytes(Length - fold::kWordBytes)) == Second;
  }
  // True if the key of Slot's entry is Length bytes long with the words Word(0), Word(8), ...
  template <class F>
  bool IsEntryKey(const TSlot& Slot, size_t Length, F&& Word) const {
    const TEntry& Entry = FEntries[Slot.Entry()];
    if (FFold) {
      // The key of a byte fold is as long as the name.
      if (Entry.NameLength != Length) return false;
      const std::string_view Name(Entry.Name, Length);
      for (size_t I = 0; I < Length; I += fold::kWordBytes)
        if (FoldedWord(Name, I) != Word(I)) return false;
      return true;
    }
    if (Entry.KeyLength != Length) return false;
    const std::string_view Key(Entry.Name + Entry.NameLength, Length);
    for (size_t I = 0; I < Length; I += fold::kWordBytes)
      if (fold::WordAt(Key, I) != Word(I)) return false;
    return true;
  }
  std::string_view ValueOf(const TSlot& Slot) const {
    if (Slot.ValueHeld) return {BytesOf(Slot) + Slot.KeyLength, Slot.ValueLength};
    return ValueOf(FEntries[Slot.Entry()]);
  }
  // SetVar for Name, whose key is Key, of hash Hash, found in the slot Found or not there
  // (null). For a comparer that does not fold byte by byte, Keyed is true, the key is kept after
  // the name, and Cached is the bytes the lookups keep Name by.
  void SetKeyed(std::string_view Name, std::string_view Value, std::string_view Key,
                uint32_t Hash, const TSlot* Found, bool Keyed, std::string_view Cached);
  // Gives Entry the value Value. On failure (out of memory) the entry is unchanged.
  void Replace(TEntry& Entry, std::string_view Value);
  // Makes room in the index for one more entry, wide or not. Growing may spread the entries of a
  // shared bucket over two, so that once may not be enough.
  void ReserveSlot() {
    while (4 * (FBucketsUsed + 1) > 3 * FBuckets) GrowIndex();
  }
  // Doubles the index.
  void GrowIndex();
  // Copies an entry's key, and its value, into Slot as far as they fit, and marks what it holds.
  static void FillShort(TSlot& Slot, std::string_view Key, std::string_view Value);
  // Places in Index the slot for an entry, wide or not, of hash Hash, and returns it: the first
  // slot free for it probing from Hash, every bucket passed marked so. Counts in BucketsUsed a
  // bucket whose first slot it takes.
  static TSlot& PlaceIn(TBucket* Index, size_t Mask, uint32_t Hash, bool Wide, size_t& BucketsUsed);

  const platform::TNameComparer& FComparer;
  const TFold* FFold;  // the comparer's fold table, or null
  fold::TFoldKind FFoldKind;
  // For a comparer that does not fold byte by byte: what lookups found (the entry + 1, or 0),
  // by the names' exact bytes, so that a name's key is made once while the table stays the same;
  // each name set is kept there too, as found.
  mutable TLookupCache FLookups;
  // The entries in the order first set; their bytes in the arena, which growing never moves.
  std::vector<TEntry> FEntries;
  TByteArena FArena;
  // Open addressing, linear probing a bucket at a time, FBuckets a power of two, at most three
  // quarters of the buckets with their first slot taken, so that a wide slot always finds room.
  // One bucket more follows them, never used: the slack after the values in the last.
  using TIndex = platform::TTableMemory<TBucket>;
  TIndex FIndex;
  size_t FBuckets = 0;
  size_t FBucketsUsed = 0;
};

}  // namespace qelsorbx

#endif

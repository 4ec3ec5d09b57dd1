// The table of named variables a merge substitutes for fields.
#ifndef QELSORBX_VARS_QELSORBENTIXVARS_H
#define QELSORBX_VARS_QELSORBENTIXVARS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"
#include "platform/TableAllocator.h"
#include "vars/FoldedName.h"

namespace qelsorbx {

// Names and values are any bytes. Names are kept in the order first set and in the letter case
// first set; two names are the same when the comparer says so. An index over the comparer's keys
// finds a name in constant time; since the comparer's equality is exact key equality and no two
// names in the table are the same, it answers what a scan from the first entry would. With a
// comparer that folds byte by byte, a lookup of a name of up to 64 bytes folds it on the stack
// and allocates nothing.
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
  // The same as a view into the table, valid until the table next changes. Defined here, where
  // the merge loop's build sees it whole: the merge calls it for every field.
  bool FindVar(std::string_view Name, std::string_view& Value) const {
    uint64_t First, Second;
    const TSlot* Slot;
    if (FoldPair(Name, First, Second)) {
      // Most names: folded, hashed and compared in registers.
      const size_t Length = Name.size();
      Slot = SlotOf(fold::HashPair(Length, First, Second), [&](const TSlot& Candidate) {
        return Candidate.Short ? IsShortPair(Candidate, Length, First, Second)
                               : IsPair(KeyOf(Candidate), Length, First, Second);
      });
    } else if (FFold && Name.size() <= fold::TFoldedName::kMaxLength) {
      // No key string is built either.
      const fold::TFoldedName Folded(Name, *FFold, FFoldKind);
      Slot = SlotOf(Folded.Hash(), [this, &Folded](const TSlot& Candidate) {
        // Read through the slot itself: the last word of a key runs past Bytes into the
        // slot's other fields, which the mask drops.
        const char* const Bytes =
            reinterpret_cast<const char*>(&Candidate) + offsetof(TSlot, Bytes);
        return Candidate.Short ? Folded.IsPaddedKey(Bytes, Candidate.KeyLength)
                               : Folded.IsKey(KeyOf(Candidate));
      });
    } else {
      return FindKeyed(Name, Value);
    }
    if (!Slot) return false;
    Value = ValueOf(*Slot);
    return true;
  }

  // True if the index is larger than a core's caches hold: a lookup then waits on memory.
  bool Large() const { return FIndex.size() * sizeof(TSlot) > kCachedIndexBytes; }

  // Starts fetching the part of the index where Name would be found, so that a lookup of it
  // soon after does not wait as long. Changes nothing. Out of line: made in line it let the
  // compiler issue the fetch late, and a merge over a large table got slower.
  void Prefetch(std::string_view Name) const;

  // Adds the variable, or replaces the value of the one of that name. On failure (out of memory)
  // the table is unchanged.
  void SetVar(std::string Name, std::string Value);

  const std::vector<std::string>& Names() const { return FNames; }
  const std::vector<std::string>& Values() const { return FValues; }

 private:
  using TFold = std::array<unsigned char, 256>;

  // One slot of the index: an entry and the hash of its key; Entry < 0 marks a free slot. A key
  // and value short enough are copied into the slot as well, so that a lookup in a large table
  // touches one cache line rather than the slot, the key and the value in three lists.
  static constexpr size_t kShortBytes = 21;
  static constexpr size_t kCachedIndexBytes = 256 * 1024;
  struct alignas(32) TSlot {
    uint32_t Hash = 0;
    int32_t Entry = -1;
    // Word-aligned and followed by the rest of the slot, so that a short key is read and
    // compared a whole word at a time.
    char Bytes[kShortBytes] = {};
    bool Short = false;
    uint8_t KeyLength = 0;
    uint8_t ValueLength = 0;
  };
  static_assert(sizeof(TSlot) == 32 && offsetof(TSlot, Bytes) % 8 == 0 &&
                offsetof(TSlot, Bytes) + 24 <= sizeof(TSlot));

  // The slot of the entry whose key is Key, or null.
  const TSlot* SlotOf(std::string_view Key, uint32_t Hash) const;
  // The same, for a key known by its hash and a test IsKey(Slot) of a slot's key.
  template <class F>
  const TSlot* SlotOf(uint32_t Hash, F&& IsKey) const {
    if (FIndex.empty()) return nullptr;
    const size_t Mask = FIndex.size() - 1;
    for (size_t I = Hash & Mask;; I = (I + 1) & Mask) {
      const TSlot& Slot = FIndex[I];
      if (Slot.Entry < 0) return nullptr;
      if (Slot.Hash != Hash) continue;
      if (IsKey(Slot)) return &Slot;
    }
  }
  std::string_view ValueOf(const TSlot& Slot) const {
    if (Slot.Short) return {Slot.Bytes + Slot.KeyLength, Slot.ValueLength};
    return FValues[static_cast<size_t>(Slot.Entry)];
  }
  // True if Name is short enough to fold into two words, and its bytes are ones the plain ASCII
  // lowering folds as the table does; First and Second are then its key's words.
  bool FoldPair(std::string_view Name, uint64_t& First, uint64_t& Second) const {
    if (FFoldKind == fold::TFoldKind::Table || Name.size() > fold::kPairBytes) return false;
    fold::LoadPair(Name, First, Second);
    if (FFoldKind == fold::TFoldKind::AsciiBelow && ((First | Second) & fold::kHighBits))
      return false;
    First = fold::LowerAscii(First);
    Second = fold::LowerAscii(Second);
    return true;
  }
  static bool IsPair(std::string_view Key, size_t Length, uint64_t First, uint64_t Second) {
    if (Key.size() != Length) return false;
    uint64_t KeyFirst, KeySecond;
    fold::LoadPair(Key, KeyFirst, KeySecond);
    return KeyFirst == First && KeySecond == Second;
  }
  // Slot's own bytes are followed by the rest of the slot up to a whole word.
  static bool IsShortPair(const TSlot& Slot, size_t Length, uint64_t First, uint64_t Second) {
    if (Slot.KeyLength != Length) return false;
    const char* const Bytes = reinterpret_cast<const char*>(&Slot) + offsetof(TSlot, Bytes);
    uint64_t Word;
    std::memcpy(&Word, Bytes, sizeof Word);
    if ((Word & fold::FirstBytes(Length)) != First) return false;
    if (Length <= fold::kWordBytes) return true;
    std::memcpy(&Word, Bytes + fold::kWordBytes, sizeof Word);
    return (Word & fold::FirstBytes(Length - fold::kWordBytes)) == Second;
  }
  // FindVar through the comparer's key: a comparer that does not fold byte by byte, or a name
  // too long to fold on the stack.
  bool FindKeyed(std::string_view Name, std::string_view& Value) const;
  // Makes room in the index for one more entry.
  void ReserveSlot();
  std::string_view KeyOf(const TSlot& Slot) const;
  // Copies the entry's key and value into Slot when they fit, else marks it as not holding them.
  void FillShort(TSlot& Slot) const;

  const platform::TNameComparer& FComparer;
  const TFold* FFold;  // the comparer's fold table, or null
  fold::TFoldKind FFoldKind;
  std::vector<std::string> FNames;
  std::vector<std::string> FValues;
  std::vector<std::string> FKeys;  // the comparer's key of each name
  // Open addressing, linear probing, a power of two in size and at most half full.
  using TIndex = std::vector<TSlot, platform::TTableAllocator<TSlot>>;
  TIndex FIndex;
};

}  // namespace qelsorbx

#endif

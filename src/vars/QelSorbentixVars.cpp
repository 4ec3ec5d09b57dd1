#include "vars/QelSorbentixVars.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qelsorbx {
namespace {

// Keys are hashed and compared as words of eight bytes, zero past the key's end: a byte-at-a-time
// hash waits on a multiply for every byte of a name.
constexpr size_t kWordBytes = 8;

// Where byte K of a word lies in it.
constexpr int ShiftOf(size_t K) {
  return std::endian::native == std::endian::little ? static_cast<int>(8 * K)
                                                     : static_cast<int>(8 * (kWordBytes - 1 - K));
}

// The bits of a word that hold its first Count bytes (0 < Count < 8).
constexpr uint64_t LeadingBytes(size_t Count) {
  return std::endian::native == std::endian::little
             ? (uint64_t{1} << (8 * Count)) - 1
             : ~uint64_t{0} << (8 * (kWordBytes - Count));
}

// The word of Key that begins at byte I (I < Key.size()).
uint64_t WordAt(std::string_view Key, size_t I) {
  const size_t Left = Key.size() - I;
  if (Left >= kWordBytes) {
    uint64_t Word;
    std::memcpy(&Word, Key.data() + I, sizeof Word);
    return Word;
  }
  uint64_t Word = 0;
  for (size_t K = 0; K < Left; ++K)
    Word |= static_cast<uint64_t>(static_cast<unsigned char>(Key[I + K])) << ShiftOf(K);
  return Word;
}

// Word(I) is the word that begins at byte I.
template <class F>
uint32_t HashWords(size_t Length, F&& Word) {
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
  uint64_t Hash = Length * kMultiplier;
  for (size_t I = 0; I < Length; I += kWordBytes)
    Hash = (std::rotl(Hash, 5) ^ Word(I)) * kMultiplier;
  Hash ^= Hash >> 32;
  Hash *= kMultiplier;
  return static_cast<uint32_t>(Hash >> 32);
}

uint32_t HashOf(std::string_view Key) {
  return HashWords(Key.size(), [Key](size_t I) { return WordAt(Key, I); });
}

// The key of a short name under a byte fold, built in words: bytes written one at a time and
// read back as a word would stall the read until they were all stored.
class TFoldedName {
 public:
  static constexpr size_t kMaxLength = 64;

  // REQUIRES: Name.size() <= kMaxLength.
  TFoldedName(std::string_view Name, const std::array<unsigned char, 256>& Fold)
      : FLength(Name.size()) {
    for (size_t I = 0; I < FLength; I += kWordBytes) {
      uint64_t Word = 0;
      for (size_t K = 0; K < kWordBytes && I + K < FLength; ++K)
        Word |= static_cast<uint64_t>(Fold[static_cast<unsigned char>(Name[I + K])]) << ShiftOf(K);
      FWords[I / kWordBytes] = Word;
    }
  }

  uint32_t Hash() const {
    return HashWords(FLength, [this](size_t I) { return FWords[I / kWordBytes]; });
  }

  bool IsKey(std::string_view Key) const {
    if (Key.size() != FLength) return false;
    for (size_t I = 0; I < FLength; I += kWordBytes)
      if (WordAt(Key, I) != FWords[I / kWordBytes]) return false;
    return true;
  }

  // The same for a key at Bytes that is followed by readable bytes up to a whole word.
  bool IsPaddedKey(const char* Bytes, size_t Length) const {
    if (Length != FLength) return false;
    for (size_t I = 0; I < FLength; I += kWordBytes) {
      uint64_t Word;
      std::memcpy(&Word, Bytes + I, sizeof Word);
      const size_t Left = FLength - I;
      if (Left < kWordBytes) Word &= LeadingBytes(Left);
      if (Word != FWords[I / kWordBytes]) return false;
    }
    return true;
  }

 private:
  size_t FLength;
  uint64_t FWords[kMaxLength / kWordBytes];
};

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

template <class F>
const TQelSorbentixVars::TSlot* TQelSorbentixVars::SlotOf(uint32_t Hash, F&& IsKey) const {
  if (FIndex.empty()) return nullptr;
  const size_t Mask = FIndex.size() - 1;
  for (size_t I = Hash & Mask;; I = (I + 1) & Mask) {
    const TSlot& Slot = FIndex[I];
    if (Slot.Entry < 0) return nullptr;
    if (Slot.Hash != Hash) continue;
    if (IsKey(Slot)) return &Slot;
  }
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

bool TQelSorbentixVars::FindVar(std::string_view Name, std::string_view& Value) const {
  const TSlot* Slot;
  if (FFold && Name.size() <= TFoldedName::kMaxLength) {
    // The common case builds no key string.
    const TFoldedName Folded(Name, *FFold);
    Slot = SlotOf(Folded.Hash(), [this, &Folded](const TSlot& Candidate) {
      // Read through the slot itself: the last word of a key runs past Bytes into the slot's
      // other fields, which the mask drops.
      const char* const Bytes = reinterpret_cast<const char*>(&Candidate) + offsetof(TSlot, Bytes);
      return Candidate.Short ? Folded.IsPaddedKey(Bytes, Candidate.KeyLength)
                             : Folded.IsKey(KeyOf(Candidate));
    });
  } else {
    const std::string Key = FComparer.Key(Name);
    Slot = SlotOf(Key, HashOf(Key));
  }
  if (!Slot) return false;
  if (Slot->Short)
    Value = {Slot->Bytes + Slot->KeyLength, Slot->ValueLength};
  else
    Value = FValues[static_cast<size_t>(Slot->Entry)];
  return true;
}

void TQelSorbentixVars::Prefetch(std::string_view Name) const {
  if (!FFold || Name.size() > TFoldedName::kMaxLength || FIndex.empty()) return;
  const uint32_t Hash = TFoldedName(Name, *FFold).Hash();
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

// A name folded into words of eight bytes, hashed and compared a word at a time: the form a
// lookup takes with a comparer that folds byte by byte.
#ifndef QELSORBX_VARS_FOLDEDNAME_H
#define QELSORBX_VARS_FOLDEDNAME_H

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qelsorbx::fold {

// Keys are hashed and compared as words of eight bytes, zero past the key's end: a byte-at-a-time
// hash waits on a multiply for every byte of a name.
inline constexpr size_t kWordBytes = 8;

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
inline uint64_t WordAt(std::string_view Key, size_t I) {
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
inline uint32_t HashWords(size_t Length, F&& Word) {
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
  uint64_t Hash = Length * kMultiplier;
  for (size_t I = 0; I < Length; I += kWordBytes)
    Hash = (std::rotl(Hash, 5) ^ Word(I)) * kMultiplier;
  Hash ^= Hash >> 32;
  Hash *= kMultiplier;
  return static_cast<uint32_t>(Hash >> 32);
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

}  // namespace qelsorbx::fold

#endif

// A name's key under a byte fold, taken as words of eight bytes that are folded, hashed and
// compared a word at a time: the form keys take with a comparer that folds byte by byte.
#ifndef QELSORBX_VARS_FOLDEDNAME_H
#define QELSORBX_VARS_FOLDEDNAME_H

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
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

// The Count (< 8) bytes at Bytes as a word, zero above them, in a few loads whatever Count is.
inline uint64_t LoadShort(const char* Bytes, size_t Count) {
  if constexpr (std::endian::native != std::endian::little) {
    uint64_t Word = 0;
    for (size_t K = 0; K < Count; ++K)
      Word |= uint64_t{static_cast<unsigned char>(Bytes[K])} << ShiftOf(K);
    return Word;
  }
  if (Count >= 4) {
    uint32_t First, Last;
    std::memcpy(&First, Bytes, 4);
    std::memcpy(&Last, Bytes + Count - 4, 4);
    return First | (uint64_t{Last} << (8 * (Count - 4)));
  }
  if (Count == 0) return 0;
  const auto Byte = [Bytes](size_t K) {
    return uint64_t{static_cast<unsigned char>(Bytes[K])} << (8 * K);
  };
  return Byte(0) | Byte(Count / 2) | Byte(Count - 1);
}

// The word of Key that begins at byte I (I < Key.size()).
inline uint64_t WordAt(std::string_view Key, size_t I) {
  const size_t Left = Key.size() - I;
  if (Left < kWordBytes) return LoadShort(Key.data() + I, Left);
  uint64_t Word;
  std::memcpy(&Word, Key.data() + I, sizeof Word);
  return Word;
}

// Word(I) is the word that begins at byte I. A 32-bit processor hashes each word's halves: it
// multiplies 64-bit numbers in three steps.
template <class F>
inline uint32_t HashWords(size_t Length, F&& Word) {
  if constexpr (sizeof(size_t) < sizeof(uint64_t)) {
    constexpr uint32_t kMultiplier = 0x9E3779B9u;
    uint32_t Hash = static_cast<uint32_t>(Length) * kMultiplier;
    for (size_t I = 0; I < Length; I += kWordBytes) {
      const uint64_t Bytes = Word(I);
      Hash = (std::rotl(Hash, 5) ^ static_cast<uint32_t>(Bytes)) * kMultiplier;
      Hash = (std::rotl(Hash, 5) ^ static_cast<uint32_t>(Bytes >> 32)) * kMultiplier;
    }
    // The index takes the low bits: the high ones are mixed into them.
    Hash ^= Hash >> 16;
    Hash *= 0x85EBCA6Bu;
    Hash ^= Hash >> 13;
    Hash *= 0xC2B2AE35u;
    return Hash ^ (Hash >> 16);
  }
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
  uint64_t Hash = Length * kMultiplier;
  for (size_t I = 0; I < Length; I += kWordBytes)
    Hash = (std::rotl(Hash, 5) ^ Word(I)) * kMultiplier;
  Hash ^= Hash >> 32;
  Hash *= kMultiplier;
  return static_cast<uint32_t>(Hash >> 32);
}

// How much of a fold table the plain ASCII lowering (A-Z to a-z, every other byte below 0x80
// kept) covers, which folds eight bytes in a few steps instead of one table lookup a byte.
enum class TFoldKind {
  Ascii,       // the whole table: bytes from 0x80 on are kept too
  AsciiBelow,  // the bytes below 0x80; a word holding a byte from 0x80 on goes through the table
  Table,       // not even those: every byte goes through the table
};

inline TFoldKind KindOf(const std::array<unsigned char, 256>& Fold) {
  for (int C = 0; C < 0x80; ++C)
    if (Fold[C] != (C >= 'A' && C <= 'Z' ? C + ('a' - 'A') : C)) return TFoldKind::Table;
  for (int C = 0x80; C < 256; ++C)
    if (Fold[C] != C) return TFoldKind::AsciiBelow;
  return TFoldKind::Ascii;
}

inline constexpr uint64_t kHighBits = 0x8080808080808080u;

// True if every byte of Name is below 0x80.
inline bool IsAscii(std::string_view Name) {
  uint64_t Any = 0;
  for (size_t I = 0; I < Name.size(); I += kWordBytes) Any |= WordAt(Name, I);
  return !(Any & kHighBits);
}

// Each byte of Word from A to Z turned into a to z; every other byte kept.
constexpr uint64_t LowerAscii(uint64_t Word) {
  constexpr uint64_t kEach = 0x0101010101010101u;
  const uint64_t Low = Word & ~kHighBits;
  // The high bit of each byte of Low + (0x80 - C) is set where that byte of Low is C or more;
  // no byte carries into the next.
  const uint64_t AtLeastA = Low + (0x80 - 'A') * kEach;
  const uint64_t AfterZ = Low + (0x80 - 'Z' - 1) * kEach;
  const uint64_t Upper = AtLeastA & ~AfterZ & ~Word & kHighBits;
  return Word | (Upper >> 2);  // 0x80 >> 2 is the bit that tells a from A
}

inline constexpr size_t kPairBytes = 2 * kWordBytes;

// HashWords of a key of up to 16 bytes given as its two words.
inline uint32_t HashPair(size_t Length, uint64_t First, uint64_t Second) {
  return HashWords(Length, [First, Second](size_t I) { return I == 0 ? First : Second; });
}

// The bits of a word that hold its first Count bytes, for any Count.
constexpr uint64_t FirstBytes(size_t Count) {
  return Count >= kWordBytes ? ~uint64_t{0} : Count == 0 ? 0 : LeadingBytes(Count);
}

// The word at byte I of Name's key, a byte at a time through Fold. Out of line: the usual
// case, folded in place, then stays small enough for the loop that calls it.
[[gnu::noinline]] inline uint64_t FoldWordByTable(std::string_view Name, size_t I,
                                                  const std::array<unsigned char, 256>& Fold) {
  const size_t Count = Name.size() - I < kWordBytes ? Name.size() - I : kWordBytes;
  uint64_t Folded = 0;
  for (size_t K = 0; K < Count; ++K)
    Folded |= uint64_t{Fold[static_cast<unsigned char>(Name[I + K])]} << ShiftOf(K);
  return Folded;
}

// The word at byte I (I < Name.size()) of Name's key under Fold, whose kind is Kind.
inline uint64_t FoldedWordAt(std::string_view Name, size_t I,
                             const std::array<unsigned char, 256>& Fold, TFoldKind Kind) {
  const uint64_t Word = WordAt(Name, I);
  if (Kind == TFoldKind::Ascii || (Kind == TFoldKind::AsciiBelow && !(Word & kHighBits)))
    return LowerAscii(Word);
  return FoldWordByTable(Name, I, Fold);
}

// Bytes made from a name a word at a time, into the object itself when the name is short, so
// that no string is allocated for them.
class TWordBytes {
 public:
  TWordBytes(const TWordBytes&) = delete;
  TWordBytes& operator=(const TWordBytes&) = delete;

  std::string_view View() const { return FBytes; }

 protected:
  // Word(I) is the word at byte I of the bytes made, as long as Name.
  template <class F>
  TWordBytes(std::string_view Name, F&& Word) {
    const size_t Length = Name.size();
    char* To = FShort;
    // Room for a whole last word, so that each is stored in one step.
    if (Length > kShortLength) {
      FLong.reset(new char[Length + kWordBytes]);
      To = FLong.get();
    }
    for (size_t I = 0; I < Length; I += kWordBytes) {
      const uint64_t Made = Word(I);
      std::memcpy(To + I, &Made, sizeof Made);
    }
    FBytes = {To, Length};
  }

 private:
  static constexpr size_t kShortLength = 64;

  char FShort[kShortLength + kWordBytes];
  std::unique_ptr<char[]> FLong;
  std::string_view FBytes;
};

// A name's key under a byte fold.
class TFoldedKey final : public TWordBytes {
 public:
  TFoldedKey(std::string_view Name, const std::array<unsigned char, 256>& Fold, TFoldKind Kind)
      : TWordBytes(Name, [&](size_t I) { return FoldedWordAt(Name, I, Fold, Kind); }) {}
};

// A name with only A to Z lowered, whatever the fold: not a key, the form in which the lookup
// cache keeps names whose keys a comparer makes alike for the ASCII letters' case.
class TLoweredName final : public TWordBytes {
 public:
  explicit TLoweredName(std::string_view Name)
      : TWordBytes(Name, [&](size_t I) { return LowerAscii(WordAt(Name, I)); }) {}
};

}  // namespace qelsorbx::fold

#endif

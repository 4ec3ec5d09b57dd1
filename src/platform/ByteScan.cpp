#include "platform/ByteScan.h"

#include <algorithm>
#include <bit>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define QX_BYTESCAN_AVX2 1
#endif

namespace qelsorbx::platform {

uint32_t PairMaskScalar(const char* At, char First, char Second) {
  uint32_t Mask = 0;
  for (size_t I = 0; I < kPairMaskWidth; ++I)
    if (At[I] == First && At[I + 1] == Second) Mask |= uint32_t{1} << I;
  return Mask;
}

TPairMasks PairMasksScalar(const char* At, char A0, char A1, char B0, char B1) {
  return {PairMaskScalar(At, A0, A1), PairMaskScalar(At, B0, B1)};
}

size_t FindPairScalar(const char* At, size_t Length, char First, char Second) {
  for (size_t I = 0; I + 1 < Length; ++I)
    if (At[I] == First && At[I + 1] == Second) return I;
  return Length;
}

namespace {

// A block's places of either pair, bit I for At[I]. Reads At[0] to At[kIndexBlock].
struct TScalarBlock {
  char A0, A1, B0, B1;
  uint64_t operator()(const char* At) const {
    uint64_t Mask = 0;
    for (size_t I = 0; I < kIndexBlock; ++I)
      if (Holds(At + I)) Mask |= uint64_t{1} << I;
    return Mask;
  }
  // Whether either pair begins at At.
  bool Holds(const char* At) const {
    return (At[0] == A0 && At[1] == A1) || (At[0] == B0 && At[1] == B1);
  }
};

// Counted: the processor counts bits in one instruction, so that a block's places are written
// four at a time whatever their number, without a branch each (TBlock::Trailing counts the
// trailing zeros of a mask, 63 or 64 for none). Otherwise one at a time.
template <bool Counted, class TBlock>
[[gnu::always_inline]] inline TIndexed IndexBlocks(const TBlock& Block, const char* At,
                                                   size_t Length, size_t Limit,
                                                   uint32_t* Positions, size_t Room) {
  size_t I = 0;
  size_t Count = 0;
  // The blocks that begin before it lie in Length with the byte after them, and before Limit.
  const size_t Blocks = Length > kIndexBlock ? std::min(Length - kIndexBlock, Limit) : 0;
  for (; I < Blocks; I += kIndexBlock) {
    uint64_t Mask = Block(At + I);
    if (Mask == 0) continue;
    if (Count + kIndexBlock > Room) return {I, Count};
    const auto Base = static_cast<uint32_t>(I);
    uint32_t* const Out = Positions + Count;
    if constexpr (Counted) {
      // Four at a time: past the places, the writes hold Base + 63 or 64, in room held, and
      // nothing reads them.
      const auto Places = static_cast<size_t>(std::popcount(Mask));
      for (size_t K = 0; K < Places; K += 4)
        for (size_t L = K; L < K + 4; ++L) {
          Out[L] = Base + TBlock::Trailing(Mask);
          Mask &= Mask - 1;
        }
      Count += Places;
    } else {
      for (; Mask != 0; Mask &= Mask - 1)
        Positions[Count++] = Base + static_cast<uint32_t>(std::countr_zero(Mask));
    }
  }
  if (I + kIndexBlock < Length || I >= Limit || Count + kIndexBlock > Room) return {I, Count};
  for (; I + 1 < Length; ++I)
    if (Block.Holds(At + I)) Positions[Count++] = static_cast<uint32_t>(I);
  return {Length, Count};
}

#if defined(__SSE2__)
struct TNarrowBlock : TScalarBlock {
  uint64_t operator()(const char* At) const {
    const __m128i FirstA = _mm_set1_epi8(A0), SecondA = _mm_set1_epi8(A1);
    const __m128i FirstB = _mm_set1_epi8(B0), SecondB = _mm_set1_epi8(B1);
    uint64_t Mask = 0;
    for (size_t I = 0; I < kIndexBlock; I += 16) {
      const __m128i Here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(At + I));
      const __m128i Next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(At + I + 1));
      const __m128i Either = _mm_or_si128(
          _mm_and_si128(_mm_cmpeq_epi8(Here, FirstA), _mm_cmpeq_epi8(Next, SecondA)),
          _mm_and_si128(_mm_cmpeq_epi8(Here, FirstB), _mm_cmpeq_epi8(Next, SecondB)));
      Mask |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(Either))} << I;
    }
    return Mask;
  }
};
#else
struct TNarrowBlock : TScalarBlock {};
#endif

TIndexed IndexPairsNarrow(const char* At, size_t Length, size_t Limit, char A0, char A1, char B0,
                          char B1, uint32_t* Positions, size_t Room) {
  return IndexBlocks<false>(TNarrowBlock{{A0, A1, B0, B1}}, At, Length, Limit, Positions, Room);
}

// Blocks of PairMask from I on, then the scalar twin for the last bytes.
size_t FindPairBlocks(const char* At, size_t Length, char First, char Second, size_t I) {
  for (; I + kPairMaskWidth < Length; I += kPairMaskWidth)
    if (const uint32_t Mask = PairMask(At + I, First, Second))
      return I + static_cast<size_t>(std::countr_zero(Mask));
  return I + FindPairScalar(At + I, Length - I, First, Second);
}

size_t FindPairNarrow(const char* At, size_t Length, char First, char Second) {
  return FindPairBlocks(At, Length, First, Second, 0);
}

#if defined(QX_BYTESCAN_AVX2)
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i LoadAt(const char* From) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(From));
}

// Where a pair begins in the 32 bytes at From, as bytes of all ones.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i PairsAt(const char* From,
                                                                    __m256i Firsts,
                                                                    __m256i Seconds) {
  return _mm256_and_si256(_mm256_cmpeq_epi8(LoadAt(From), Firsts),
                          _mm256_cmpeq_epi8(LoadAt(From + 1), Seconds));
}

// 64 bytes a step, looking for the first byte alone until it occurs: it pays on long runs
// without the pair, a sparse template's plain text.
[[gnu::target("avx2")]] size_t FindPairWide(const char* At, size_t Length, char First,
                                            char Second) {
  constexpr size_t kWidth = 32;
  const __m256i Firsts = _mm256_set1_epi8(First);
  const __m256i Seconds = _mm256_set1_epi8(Second);
  size_t I = 0;
  for (; I + 2 * kWidth < Length; I += 2 * kWidth) {
    const __m256i AnyFirst = _mm256_or_si256(_mm256_cmpeq_epi8(LoadAt(At + I), Firsts),
                                             _mm256_cmpeq_epi8(LoadAt(At + I + kWidth), Firsts));
    if (_mm256_testz_si256(AnyFirst, AnyFirst)) continue;
    const __m256i Low = PairsAt(At + I, Firsts, Seconds);
    const __m256i High = PairsAt(At + I + kWidth, Firsts, Seconds);
    const __m256i Either = _mm256_or_si256(Low, High);
    if (_mm256_testz_si256(Either, Either)) continue;
    if (const auto Mask = static_cast<uint32_t>(_mm256_movemask_epi8(Low)))
      return I + static_cast<size_t>(std::countr_zero(Mask));
    const auto Mask = static_cast<uint32_t>(_mm256_movemask_epi8(High));
    return I + kWidth + static_cast<size_t>(std::countr_zero(Mask));
  }
  return FindPairBlocks(At, Length, First, Second, I);
}

// Plain text without either pair's first byte, a sparse template's, is passed after one compare
// of each first byte.
struct TWideBlock : TScalarBlock {
  [[gnu::target("avx2")]] uint64_t operator()(const char* At) const {
    const __m256i FirstA = _mm256_set1_epi8(A0), SecondA = _mm256_set1_epi8(A1);
    const __m256i FirstB = _mm256_set1_epi8(B0), SecondB = _mm256_set1_epi8(B1);
    const __m256i Low = LoadAt(At), High = LoadAt(At + 32);
    const __m256i LowA = _mm256_cmpeq_epi8(Low, FirstA), LowB = _mm256_cmpeq_epi8(Low, FirstB);
    const __m256i HighA = _mm256_cmpeq_epi8(High, FirstA), HighB = _mm256_cmpeq_epi8(High, FirstB);
    const __m256i Any = _mm256_or_si256(_mm256_or_si256(LowA, LowB), _mm256_or_si256(HighA, HighB));
    if (_mm256_testz_si256(Any, Any)) return 0;
    return uint64_t{Either(LowA, LowB, LoadAt(At + 1), SecondA, SecondB)} |
           uint64_t{Either(HighA, HighB, LoadAt(At + 33), SecondA, SecondB)} << 32;
  }

  [[gnu::target("bmi")]] static uint32_t Trailing(uint64_t Mask) {
#if defined(__x86_64__)
    return static_cast<uint32_t>(_tzcnt_u64(Mask));
#else
    // No count of 64 bits in one instruction: the top bit, set for the count alone, stands for
    // none and spares the branch for it.
    return static_cast<uint32_t>(std::countr_zero(Mask | uint64_t{1} << 63));
#endif
  }

  // The places of either pair, from the compares of their first bytes and the next bytes.
  [[gnu::target("avx2"), gnu::always_inline]] static uint32_t Either(__m256i FirstsA,
                                                                     __m256i FirstsB,
                                                                     __m256i Next,
                                                                     __m256i SecondA,
                                                                     __m256i SecondB) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_or_si256(_mm256_and_si256(FirstsA, _mm256_cmpeq_epi8(Next, SecondA)),
                        _mm256_and_si256(FirstsB, _mm256_cmpeq_epi8(Next, SecondB)))));
  }
};

// Flattened: the block's compares go in line, which the driver, built for any processor, cannot
// take in line itself.
[[gnu::target("avx2,popcnt,bmi"), gnu::flatten]] TIndexed IndexPairsWide(
    const char* At, size_t Length, size_t Limit, char A0, char A1, char B0, char B1,
    uint32_t* Positions, size_t Room) {
  return IndexBlocks<true>(TWideBlock{{A0, A1, B0, B1}}, At, Length, Limit, Positions, Room);
}
#endif

TFindPair Widest() {
#if defined(QX_BYTESCAN_AVX2)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return FindPairWide;
#endif
  return FindPairNarrow;
}

const TFindPair kFindPair = Widest();

TIndexPairs WidestIndex() {
#if defined(QX_BYTESCAN_AVX2)
  if (Widest() != FindPairNarrow) return IndexPairsWide;
#endif
  return IndexPairsNarrow;
}

const TIndexPairs kIndexPairs = WidestIndex();

}  // namespace

TIndexed IndexPairsScalar(const char* At, size_t Length, size_t Limit, char A0, char A1, char B0,
                          char B1, uint32_t* Positions, size_t Room) {
  return IndexBlocks<false>(TScalarBlock{A0, A1, B0, B1}, At, Length, Limit, Positions, Room);
}

TIndexed IndexPairs(const char* At, size_t Length, size_t Limit, char A0, char A1, char B0,
                    char B1, uint32_t* Positions, size_t Room) {
  return kIndexPairs(At, Length, Limit, A0, A1, B0, B1, Positions, Room);
}

std::vector<TIndexPairs> IndexPairsKernels() {
  std::vector<TIndexPairs> Kernels{IndexPairsNarrow};
  if (WidestIndex() != IndexPairsNarrow) Kernels.push_back(WidestIndex());
  return Kernels;
}

size_t FindPair(const char* At, size_t Length, char First, char Second) {
  return kFindPair(At, Length, First, Second);
}

std::vector<TFindPair> FindPairKernels() {
  std::vector<TFindPair> Kernels{FindPairNarrow};
  if (Widest() != FindPairNarrow) Kernels.push_back(Widest());
  return Kernels;
}

}  // namespace qelsorbx::platform

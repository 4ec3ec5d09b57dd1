// The processor's vector compares for the delimiter search: where a pair of bytes occurs in a
// run of memory. Each kernel has a scalar twin, which tests compare it with and which serves
// where the build targets no vector unit.
#ifndef QELSORBX_PLATFORM_BYTESCAN_H
#define QELSORBX_PLATFORM_BYTESCAN_H

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qelsorbx::platform {

// The bytes PairMask looks at, the pair's first bytes.
inline constexpr size_t kPairMaskWidth = 16;

// Bit I is set where At[I] == First and At[I + 1] == Second, for I < kPairMaskWidth. Reads
// exactly At[0] to At[kPairMaskWidth]. In line: a dense template's next delimiter is mostly in
// the first block, where a call would cost more than the compare.
uint32_t PairMaskScalar(const char* At, char First, char Second);
#if defined(__SSE2__)
inline uint32_t PairMask(const char* At, char First, char Second) {
  const auto Load = [](const char* From) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(From));
  };
  const __m128i Firsts = _mm_cmpeq_epi8(Load(At), _mm_set1_epi8(First));
  const __m128i Seconds = _mm_cmpeq_epi8(Load(At + 1), _mm_set1_epi8(Second));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(Firsts, Seconds)));
}
#else
inline uint32_t PairMask(const char* At, char First, char Second) {
  return PairMaskScalar(At, First, Second);
}
#endif

// Where two pairs begin in one block, from one pass over its bytes: a field's start and end
// delimiters, which in a dense template mostly both lie in the next block. Bit I of each mask as
// PairMask gives it. Reads exactly At[0] to At[kPairMaskWidth].
struct TPairMasks {
  uint32_t A;
  uint32_t B;
};
TPairMasks PairMasksScalar(const char* At, char A0, char A1, char B0, char B1);
// The two pairs, set up once for many blocks.
class TTwoPairs {
 public:
  TTwoPairs(char A0, char A1, char B0, char B1);
  [[gnu::always_inline]] TPairMasks Masks(const char* At) const;

 private:
#if defined(__SSE2__)
  __m128i FA0, FA1, FB0, FB1;
#else
  char FA0, FA1, FB0, FB1;
#endif
};

#if defined(__SSE2__)
inline TTwoPairs::TTwoPairs(char A0, char A1, char B0, char B1)
    : FA0(_mm_set1_epi8(A0)), FA1(_mm_set1_epi8(A1)), FB0(_mm_set1_epi8(B0)),
      FB1(_mm_set1_epi8(B1)) {}
inline TPairMasks TTwoPairs::Masks(const char* At) const {
  const __m128i Here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(At));
  const __m128i Next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(At + 1));
  const auto Mask = [&](__m128i First, __m128i Second) {
    return static_cast<uint32_t>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(Here, First), _mm_cmpeq_epi8(Next, Second))));
  };
  return {Mask(FA0, FA1), Mask(FB0, FB1)};
}
#else
inline TTwoPairs::TTwoPairs(char A0, char A1, char B0, char B1)
    : FA0(A0), FA1(A1), FB0(B0), FB1(B1) {}
inline TPairMasks TTwoPairs::Masks(const char* At) const {
  return PairMasksScalar(At, FA0, FA1, FB0, FB1);
}
#endif

// The positions index: every place in a run where either of two pairs begins, listed as 32-bit
// offsets in order, a block of kIndexBlock bytes at a time, from the block's bit mask without a
// branch a place. Code that walks the list sees no mask.
inline constexpr size_t kIndexBlock = 64;
struct TIndexed {
  size_t To;     // every place before it is listed
  size_t Count;  // how many were listed
};
// Lists in Positions, in increasing order, each I < To with I + 1 < Length where At[I], At[I + 1]
// is the pair A0 A1 or the pair B0 B1. Indexes blocks while a block and the byte after it lie in
// Length and the block begins before Limit, a block that holds places only while Room leaves
// kIndexBlock positions for it; then the last bytes, too few for a block, if the blocks reached
// them and Room leaves kIndexBlock positions (To is then Length). Writes
// anywhere in Positions[0] to Positions[Room - 1]. REQUIRES: 0 < Limit <= UINT32_MAX -
// 2 * kIndexBlock. The same To and Count with every kernel.
TIndexed IndexPairs(const char* At, size_t Length, size_t Limit, char A0, char A1, char B0,
                    char B1, uint32_t* Positions, size_t Room);
TIndexed IndexPairsScalar(const char* At, size_t Length, size_t Limit, char A0, char A1, char B0,
                          char B1, uint32_t* Positions, size_t Room);
using TIndexPairs = TIndexed (*)(const char* At, size_t Length, size_t Limit, char A0, char A1,
                                 char B0, char B1, uint32_t* Positions, size_t Room);
// Every kernel IndexPairs may choose from on this processor, the one it uses last: for tests.
std::vector<TIndexPairs> IndexPairsKernels();

// The least I with I + 1 < Length, At[I] == First and At[I + 1] == Second, or Length if there
// is none. A block at a time, with the widest vectors the processor has (looked up once).
size_t FindPair(const char* At, size_t Length, char First, char Second);
size_t FindPairScalar(const char* At, size_t Length, char First, char Second);

// Every kernel FindPair may choose from on this processor, the one it uses last: for tests.
using TFindPair = size_t (*)(const char* At, size_t Length, char First, char Second);
std::vector<TFindPair> FindPairKernels();

}  // namespace qelsorbx::platform

#endif

#include "platform/ByteScan.h"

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
#endif

TFindPair Widest() {
#if defined(QX_BYTESCAN_AVX2)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return FindPairWide;
#endif
  return FindPairNarrow;
}

const TFindPair kFindPair = Widest();

}  // namespace

size_t FindPair(const char* At, size_t Length, char First, char Second) {
  return kFindPair(At, Length, First, Second);
}

std::vector<TFindPair> FindPairKernels() {
  std::vector<TFindPair> Kernels{FindPairNarrow};
  if (Widest() != FindPairNarrow) Kernels.push_back(Widest());
  return Kernels;
}

}  // namespace qelsorbx::platform

// Where a byte occurs in a short run of memory, as a mask, with the processor's vector compare
// where the build targets one.
#ifndef QELSORBX_PLATFORM_BYTEMASK_H
#define QELSORBX_PLATFORM_BYTEMASK_H

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qelsorbx::platform {

inline constexpr int kByteMaskWidth = 16;

#if defined(__SSE2__)
inline constexpr bool kVectorByteMask = true;

// Bit I is set where At[I] == Byte, for I < kByteMaskWidth. Reads exactly those bytes.
inline uint32_t ByteMask(const char* At, char Byte) {
  const __m128i Bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(At));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(Bytes, _mm_set1_epi8(Byte))));
}
#else
// Callers test kVectorByteMask and use ByteMask only under if constexpr: a loop would be slower
// than searching with memchr, so none is built.
inline constexpr bool kVectorByteMask = false;
uint32_t ByteMask(const char* At, char Byte);
#endif

}  // namespace qelsorbx::platform

#endif

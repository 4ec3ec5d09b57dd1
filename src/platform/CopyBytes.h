// Small copies made in line, and copies in fixed-width blocks over the slack that follows a
// buffer: the merge's writes and the table's stored names and values use them.
#ifndef QELSORBX_PLATFORM_COPYBYTES_H
#define QELSORBX_PLATFORM_COPYBYTES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qelsorbx {

// Copies Count bytes: up to 16 in a few loads and stores made in line, which most of a dense
// template's plain text and values are; more with memcpy.
[[gnu::always_inline]] inline void CopyBytes(char* To, const char* From, size_t Count) {
  const auto Two = [&](auto Word) {
    constexpr size_t kSize = sizeof Word;
    decltype(Word) First, Last;
    std::memcpy(&First, From, kSize);
    std::memcpy(&Last, From + Count - kSize, kSize);
    std::memcpy(To, &First, kSize);
    std::memcpy(To + Count - kSize, &Last, kSize);
  };
  if (Count > 16) {
    std::memcpy(To, From, Count);
  } else if (Count >= 8) {
    Two(uint64_t{});
  } else if (Count >= 4) {
    Two(uint32_t{});
  } else if (Count > 0) {
    To[0] = From[0];
    To[Count / 2] = From[Count / 2];
    To[Count - 1] = From[Count - 1];
  }
}

// How far a fixed-width copy may read past the end of its source and write past the end of its
// destination: a buffer that takes such copies, or is copied from by them, is this much longer
// than the bytes it holds.
inline constexpr size_t kCopySlack = 32;
// The longest copy that CopyBlocks is used for.
inline constexpr size_t kMostBlockCopy = 4 * kCopySlack;

// Copies Count bytes in blocks of kCopySlack bytes, the last of which runs past the end (one
// block even for none): a short copy is a few loads and stores with no branch on its length.
// For a few blocks at most; memcpy does long runs faster.
// REQUIRES: From and To each followed by kCopySlack bytes more than Count, to read and write.
[[gnu::always_inline]] inline void CopyBlocks(char* To, const char* From, size_t Count) {
  std::memcpy(To, From, kCopySlack);
  for (size_t I = kCopySlack; I < Count; I += kCopySlack) std::memcpy(To + I, From + I, kCopySlack);
}

}  // namespace qelsorbx

#endif

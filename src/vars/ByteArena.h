// Bytes kept in a few large blocks that never move: a table's names and values, stored without
// an allocation of their own.
#ifndef QELSORBX_VARS_BYTEARENA_H
#define QELSORBX_VARS_BYTEARENA_H

#include <cstddef>
#include <memory>
#include <vector>

namespace qelsorbx {

// Room handed out stays where it is until Clear, and is followed by kCopySlack readable bytes,
// for fixed-width copies. Not thread-safe.
class TByteArena {
 public:
  // Room for Bytes bytes, not filled. Raises std::bad_alloc, and then nothing has changed.
  char* Take(size_t Bytes) {
    if (Bytes <= FLeft) {
      char* const Room = FNext;
      FNext += Bytes;
      FLeft -= Bytes;
      return Room;
    }
    return TakeBlock(Bytes);
  }

  // Gives back Room, taken earlier, that nothing uses any more: room large enough to have had a
  // block of its own is released at once; other room stays unused until Clear.
  void Release(const char* Room) noexcept;

  // Releases every block.
  void Clear() noexcept;

 private:
  static constexpr size_t kFirstBlock = size_t{4} << 10;
  static constexpr size_t kLargestBlock = size_t{1} << 20;

  // Take when the current block has too little room left: a new block.
  char* TakeBlock(size_t Bytes);

  std::vector<std::unique_ptr<char[]>> FBlocks;
  // Blocks of one room each, apart, so that Release looks among them alone.
  std::vector<std::unique_ptr<char[]>> FOwnBlocks;
  char* FNext = nullptr;
  size_t FLeft = 0;
  size_t FBlockBytes = kFirstBlock;  // of the next block
};

}  // namespace qelsorbx

#endif

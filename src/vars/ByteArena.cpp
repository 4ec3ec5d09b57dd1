#include "vars/ByteArena.h"

#include <algorithm>
#include <utility>

#include "platform/CopyBytes.h"

namespace qelsorbx {

void TByteArena::Release(const char* Room) noexcept {
  // The room most recently grown is mostly the last block taken.
  for (auto Block = FOwnBlocks.rbegin(); Block != FOwnBlocks.rend(); ++Block) {
    if (Block->get() != Room) continue;
    Block->swap(FOwnBlocks.back());
    FOwnBlocks.pop_back();
    return;
  }
}

void TByteArena::Clear() noexcept {
  FBlocks.clear();
  FOwnBlocks.clear();
  FNext = nullptr;
  FLeft = 0;
  FBlockBytes = kFirstBlock;
}

char* TByteArena::TakeBlock(size_t Bytes) {
  // Large room takes a block of its own, so that the current block's room is not left unused.
  const bool Own = Bytes > FBlockBytes / 4;
  const size_t BlockBytes = Own ? Bytes : FBlockBytes;
  // Not filled: every byte handed out is written before it is read.
  std::unique_ptr<char[]> Block(new char[BlockBytes + kCopySlack]);
  char* const Room = Block.get();
  (Own ? FOwnBlocks : FBlocks).push_back(std::move(Block));
  if (Own) return Room;
  FNext = Room + Bytes;
  FLeft = BlockBytes - Bytes;
  FBlockBytes = std::min(2 * FBlockBytes, kLargestBlock);
  return Room;
}

}  // namespace qelsorbx

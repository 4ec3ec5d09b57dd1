// Bytes in memory with a position, driven the way the library drives a host's stream. The test
// hosts' streams are built on it and add the failures they inject.
#ifndef QX_TESTS_FAULTS_MEMORYBYTES_H
#define QX_TESTS_FAULTS_MEMORYBYTES_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace qelsorbx::faults {

struct TMemoryBytes {
  std::string Content;
  int64_t Position = 0;

  // How many of Count bytes a read at the position can deliver.
  int64_t Readable(int32_t Count) const {
    return std::clamp<int64_t>(static_cast<int64_t>(Content.size()) - Position, 0, Count);
  }

  // Copies N readable bytes out and moves past them.
  int32_t Deliver(void* Buffer, int64_t N) {
    if (N > 0) std::memcpy(Buffer, Content.data() + Position, static_cast<size_t>(N));
    Position += N;
    return static_cast<int32_t>(N);
  }

  // Writes N bytes at the position, growing the content as needed.
  int32_t Take(const void* Buffer, int32_t N) {
    const auto At = static_cast<size_t>(Position);
    if (Content.size() < At + static_cast<size_t>(N)) Content.resize(At + static_cast<size_t>(N));
    std::memcpy(Content.data() + At, Buffer, static_cast<size_t>(N));
    Position += N;
    return N;
  }

  // Origin 0, 1, 2: from the beginning, the position, the end. -1 before the beginning.
  int64_t Seek(int64_t Offset, int32_t Origin) {
    const int64_t Base = Origin == 0   ? 0
                         : Origin == 1 ? Position
                                       : static_cast<int64_t>(Content.size());
    if (Base + Offset < 0) return -1;
    return Position = Base + Offset;
  }
};

}  // namespace qelsorbx::faults

#endif

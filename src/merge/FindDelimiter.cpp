#include "merge/FindDelimiter.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

namespace qelsorbx {

bool FindDelimiter(TStream& Stream, const std::string& Delimiter) {
  const auto Length = static_cast<int64_t>(Delimiter.size());
  const int64_t Chunk = std::max<int64_t>(Length, 1024);
  int64_t Position = Stream.Position();
  const int64_t Size = Stream.Size();
  if (Position >= Size) return false;

  // The window holds the piece just read in its upper half and, right below it, the last
  // Length - 1 bytes before that piece, so an occurrence split between pieces is still seen.
  // Only bytes read from the stream are searched.
  const std::unique_ptr<char[]> Window(new char[static_cast<size_t>(2 * Chunk)]);
  char* const Piece = Window.get() + Chunk;
  int64_t Carried = 0;
  while (Position < Size) {
    const int64_t N = std::min(Chunk, Size - Position);
    Stream.ReadBuffer(Piece, N);
    if (Length > 0) {
      const std::string_view Searched(Piece - Carried, static_cast<size_t>(Carried + N));
      const size_t Found = Searched.find(Delimiter);
      if (Found != std::string_view::npos) {
        Stream.SetPosition(Position - Carried + static_cast<int64_t>(Found) + Length);
        return true;
      }
      const int64_t Keep = std::min(Length - 1, Carried + N);
      std::memmove(Piece - Keep, Piece + N - Keep, static_cast<size_t>(Keep));
      Carried = Keep;
    }
    Position += N;
  }
  return false;
}

}  // namespace qelsorbx

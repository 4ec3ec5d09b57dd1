#include "streams/BufferedStream.h"

#include <algorithm>
#include <cstring>

#include "platform/Errors.h"

namespace qelsorbx {

TBufferedReader::TBufferedReader(std::unique_ptr<TRawStream> Raw, TAccess Access)
    : FRaw(std::move(Raw)), FSequential(Access == TAccess::Sequential) {
  if (FSequential) return;
  FRawPosition = FRaw->Seek(0, TSeekOrigin::Current);
  if (FRawPosition < 0) RaiseReadError();
  FPosition = FRawPosition;
}

TBufferedReader::~TBufferedReader() {
  try {
    Flush();
  } catch (...) {
    // Already failing, or released after a failure: the position is the least of the losses.
  }
}

int64_t TBufferedReader::TakeSize() {
  if (FSequential) return INT64_MAX;
  FSize = FRaw->Seek(0, TSeekOrigin::End);
  // An end before the position is a stream seeked past its end: nothing is left to read.
  if (FSize < 0) RaiseReadError();
  FRawPosition = FSize;
  return FSize;
}

TBufferedReader::TPiece& TBufferedReader::Fill() {
  const auto Want = static_cast<int32_t>(std::min<int64_t>(kStreamBufferSize, Size() - FPosition));
  if (FRawPosition != FPosition) {
    if (FSequential || FRaw->Seek(FPosition, TSeekOrigin::Begin) != FPosition) RaiseReadError();
    FRawPosition = FPosition;
  }
  TPiece& Piece = FPieces[1 - FNewest];
  if (!Piece.Data) Piece.Data.reset(new char[kStreamBufferSize + kCopySlack]);
  FNewest = 1 - FNewest;
  Piece.Length = 0;
  const int64_t Got = FRaw->Read(Piece.Data.get(), Want);
  if (Got != Want) {
    if (!FSequential || Got < 0 || Got > Want) RaiseReadError();
    FSize = FRawPosition + Got;  // the end; it is not read again
  }
  FRawPosition += Got;
  Piece.Start = FPosition;
  Piece.Length = Got;
  return Piece;
}

// The older piece, or a new one.
int64_t TBufferedReader::ReadViewElsewhere(const char*& Data, int64_t Count) {
  if (Count <= 0 || FPosition < 0) return 0;
  TPiece* Piece = &FPieces[1 - FNewest];
  if (!Piece->Holds(FPosition)) {
    if (FPosition >= Size()) return 0;
    Piece = &Fill();
    if (Piece->Length == 0) return 0;  // a sequential stream ended where the last piece did
  }
  const int64_t N = Piece->View(FPosition, Count, Data);
  FPosition += N;
  return N;
}

void TBufferedReader::Flush() {
  if (FSequential || FRawPosition == FPosition) return;
  if (FRaw->Seek(FPosition, TSeekOrigin::Begin) != FPosition) RaiseReadError();
  FRawPosition = FPosition;
}

TBufferedWriter::TBufferedWriter(std::unique_ptr<TRawStream> Raw)
    : FRaw(std::move(Raw)), FBuffer(new char[kStreamBufferSize + kCopySlack]) {}

TBufferedWriter::~TBufferedWriter() {
  try {
    Flush();
  } catch (...) {
    // What could not be delivered now is lost either way; the failure that ended the merge is
    // the one the host hears of.
  }
}

void TBufferedWriter::WriteRaw(const char* Data, int64_t Count) {
  while (Count > 0) {
    const auto Piece = static_cast<int32_t>(std::min<int64_t>(Count, 1 << 30));
    if (FRaw->Write(Data, Piece) != Piece) RaiseWriteError();
    Data += Piece;
    Count -= Piece;
  }
}

void TBufferedWriter::Flush() {
  // Dropped before the attempt: a failed write may have taken part of it, and repeating it
  // would put bytes out of place.
  const auto Length = static_cast<int64_t>(FBufferLength);
  FBufferLength = 0;
  WriteRaw(FBuffer.get(), Length);
}

// A write that does not fit in the buffer.
void TBufferedWriter::WriteThrough(const void* Buffer, int64_t Count) {
  if (Count <= 0) return;
  const auto* From = static_cast<const char*>(Buffer);
  if (const auto Top = static_cast<int64_t>(Room()); Count > Top) {
    // Topped up before it goes, so that every piece the raw stream is handed, but the last of
    // the merge, is a whole buffer or more.
    std::memcpy(FBuffer.get() + FBufferLength, From, static_cast<size_t>(Top));
    FBufferLength = kStreamBufferSize;
    From += Top;
    Count -= Top;
    Flush();
    if (Count >= kStreamBufferSize) return WriteRaw(From, Count);
  }
  std::memcpy(FBuffer.get() + FBufferLength, From, static_cast<size_t>(Count));
  FBufferLength += static_cast<size_t>(Count);
}

}  // namespace qelsorbx

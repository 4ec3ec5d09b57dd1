#include "merge/FindDelimiter.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/Errors.h"

namespace qelsorbx {
namespace {

// The last Length - 1 bytes searched, which may begin an occurrence that ends in the next view,
// with room for as many bytes again: the start of that view, to search the seam between them.
class TCarry {
 public:
  explicit TCarry(int64_t Length) : FKeep(std::max<int64_t>(Length - 1, 0)) {
    if (2 * FKeep > static_cast<int64_t>(sizeof FSmall)) {
      FLarge.reset(new char[static_cast<size_t>(2 * FKeep)]);
      FData = FLarge.get();
    }
  }

  int64_t Length() const { return FLength; }

  // The carry followed by the first bytes of View: an occurrence in it begins in the carry.
  std::string_view Seam(std::string_view View) {
    const auto Joined = std::min(static_cast<size_t>(FKeep), View.size());
    std::memcpy(FData + FLength, View.data(), Joined);
    return {FData, static_cast<size_t>(FLength) + Joined};
  }

  const char* Data() const { return FData; }

  // Keeps the last bytes of the carry followed by View; Emit receives those that leave, in
  // stream order.
  template <class F>
  void Pass(std::string_view View, F&& Emit) {
    const auto N = static_cast<int64_t>(View.size());
    const int64_t Keep = std::min(FKeep, FLength + N);
    if (N >= Keep) {
      Emit(FData, FLength);
      Emit(View.data(), N - Keep);
      std::memcpy(FData, View.data() + (N - Keep), static_cast<size_t>(Keep));
    } else {
      const int64_t Drop = FLength + N - Keep;
      Emit(FData, Drop);
      std::memmove(FData, FData + Drop, static_cast<size_t>(FLength - Drop));
      std::memcpy(FData + (FLength - Drop), View.data(), static_cast<size_t>(N));
    }
    FLength = Keep;
  }

 private:
  int64_t FKeep;
  int64_t FLength = 0;
  char FSmall[128];
  std::unique_ptr<char[]> FLarge;
  char* FData = FSmall;
};

}  // namespace

namespace search {

// The carry takes the last bytes of each view, and the bytes passed over are copied in stream
// order.
template <BuiltInput TInput>
bool FindAcrossViews(TInput& Stream, std::string_view Wanted, int64_t Position, int64_t Size,
                     std::string_view First, TPassed* Passed) {
  if (Passed) Passed->BeginCopy();
  const auto Emit = [Passed](const char* Bytes, int64_t Count) {
    if (Passed) Passed->Append(Bytes, Count);
  };
  const auto Length = static_cast<int64_t>(Wanted.size());
  TCarry Carry(Length);
  Carry.Pass(First, Emit);
  Position += static_cast<int64_t>(First.size());
  while (Position < Size) {
    const char* Data;
    const int64_t N = Stream.ReadView(Data, Size - Position);
    if (N == 0) {
      // A sequential stream has just found its end.
      if (Position < Stream.Size()) RaiseReadError();
      break;
    }
    const std::string_view View(Data, static_cast<size_t>(N));
    if (Length > 0) {
      // Searched in this order, occurrences come in stream order.
      size_t K = Carry.Length() > 0 ? search::Search(Carry.Seam(View), Wanted)
                                     : std::string_view::npos;
      int64_t At = Position - Carry.Length();
      if (K != std::string_view::npos) {
        Emit(Carry.Data(), static_cast<int64_t>(K));
      } else {
        K = search::Search(View, Wanted);
        At = Position;
        if (K != std::string_view::npos) {
          Emit(Carry.Data(), Carry.Length());
          Emit(Data, static_cast<int64_t>(K));
        }
      }
      if (K != std::string_view::npos) {
        Stream.SetPosition(At + static_cast<int64_t>(K) + Length);
        return true;
      }
    }
    Carry.Pass(View, Emit);
    Position += N;
  }
  Emit(Carry.Data(), Carry.Length());
  return false;
}

QX_EACH_INPUT_KIND(QX_FIND_ACROSS_VIEWS, )
#undef QX_FIND_ACROSS_VIEWS

}  // namespace search

void TPassed::Append(const char* Data, int64_t Count) {
  if (Count <= 0) return;
  if (FSink) return FSink->WriteBuffer(Data, Count);
  if (!FWhole) return;
  if (FLimited && FCopy.size() + static_cast<size_t>(Count) > kPassedLimit) {
    FWhole = false;
    FBytes = {};
    return;
  }
  FCopy.append(Data, static_cast<size_t>(Count));
  FBytes = FCopy;
}

}  // namespace qelsorbx

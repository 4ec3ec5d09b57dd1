#include <windows.h>

#include <climits>
#include <new>

#include "platform/Platform.h"

namespace qelsorbx::platform {
namespace {

constexpr DWORD kSortKeyFlags = LCMAP_SORTKEY | NORM_IGNORECASE;
constexpr size_t kShortName = 1024;

// The name with the ASCII letters A to Z made lower case, those that are characters of their
// own: in a double-byte code page the second byte of a character may be one of them.
std::string LowerAsciiLetters(std::string_view Name) {
  std::string Lowered(Name);
  for (size_t I = 0; I < Lowered.size(); ++I) {
    const auto C = static_cast<unsigned char>(Lowered[I]);
    if (C >= 'A' && C <= 'Z')
      Lowered[I] = static_cast<char>(C - 'A' + 'a');
    else if (IsDBCSLeadByte(C))
      ++I;
  }
  return Lowered;
}

// Names compare as CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE) does over their whole
// lengths once their ASCII letters are lower case: some locales (Turkish, Azeri) do not take
// 'I' and 'i' as the same letter, and 'TITLE' would then not match 'title'. The comparison's
// sort key under the same flags is its own reduction of a string: two keys are equal exactly
// when the comparison calls the strings equal, so the variable table's index answers what a
// scan with CompareStringA would. Characters that the comparison ignores (zero bytes among
// them) carry no weight in the key either.
class TSortKeyComparer final : public TNameComparer {
 public:
  bool KeysLowerAscii() const override { return true; }
  std::string Key(std::string_view Original) const override {
    const std::string Lowered = LowerAsciiLetters(Original);
    const std::string_view Name = Lowered;
    // A name longer than LCMapStringA can take does not fit a 32-bit process anyway; with valid
    // arguments the function fails only for want of memory.
    if (Name.size() > INT_MAX) throw std::bad_alloc();
    // LCMapStringA rejects a length of 0; the empty string's key is that of a terminated "".
    const char* Source = Name.empty() ? "" : Name.data();
    const int Length = Name.empty() ? -1 : static_cast<int>(Name.size());
    // Room for the key of a short name, so that one call usually does; otherwise ask the size.
    std::string Result(Name.size() <= kShortName ? Name.size() * 4 + 16 : 0, '\0');
    int Size = Result.empty() ? 0 : Map(Source, Length, Result);
    if (Size == 0) {
      Size = LCMapStringA(LOCALE_USER_DEFAULT, kSortKeyFlags, Source, Length, nullptr, 0);
      if (Size <= 0) throw std::bad_alloc();
      Result.assign(static_cast<size_t>(Size), '\0');
      Size = Map(Source, Length, Result);
      if (Size == 0) throw std::bad_alloc();
    }
    Result.resize(static_cast<size_t>(Size));
    return Result;
  }

 private:
  static int Map(const char* Source, int Length, std::string& Into) {
    return LCMapStringA(LOCALE_USER_DEFAULT, kSortKeyFlags, Source, Length, Into.data(),
                        static_cast<int>(Into.size()));
  }
};

}  // namespace

std::unique_ptr<TNameComparer> UserLocaleComparer() {
  return std::make_unique<TSortKeyComparer>();
}

}  // namespace qelsorbx::platform

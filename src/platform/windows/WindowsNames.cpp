#include <windows.h>

#include <climits>
#include <new>

#include "platform/Platform.h"

namespace qelsorbx::platform {
namespace {

constexpr DWORD kSortKeyFlags = LCMAP_SORTKEY | NORM_IGNORECASE;
constexpr size_t kShortName = 1024;

// Names compare as CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE) does over their whole
// lengths. Its sort key under the same flags is the comparison's own reduction of a string:
// two keys are equal exactly when the comparison calls the strings equal, so the variable
// table's index answers what a scan with CompareStringA would. Characters that the comparison
// ignores (zero bytes among them) carry no weight in the key either.
class TSortKeyComparer final : public TNameComparer {
 public:
  std::string Key(std::string_view Name) const override {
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

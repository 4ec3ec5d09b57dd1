#include <locale.h>

#include <cctype>

#include "platform/Platform.h"

namespace qelsorbx::platform {

// tolower_l maps single bytes, so its table for the environment's locale, taken once, compares
// exactly as calling it on every byte of both names would.
std::unique_ptr<TNameComparer> UserLocaleComparer() {
  locale_t Locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (Locale == static_cast<locale_t>(0))
    Locale = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
  std::array<unsigned char, 256> Fold;
  for (int C = 0; C < 256; ++C)
    Fold[C] = static_cast<unsigned char>(Locale ? tolower_l(C, Locale) : std::tolower(C));
  if (Locale) freelocale(Locale);
  return std::make_unique<TByteFoldComparer>(Fold);
}

}  // namespace qelsorbx::platform

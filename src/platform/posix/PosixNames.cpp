#include <locale.h>

#include "platform/Platform.h"

namespace qelsorbx::platform {

// ASCII letters fold to their lower case in every locale: a locale such as Turkish maps 'I' to a
// letter beyond ASCII, and 'TITLE' would then not match 'title'. Only bytes from 0x80 up follow
// the locale. tolower_l maps single bytes, so its table, taken once, folds exactly as calling it
// on every byte of both names would.
std::unique_ptr<TNameComparer> UserLocaleComparer() {
  locale_t Locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  std::array<unsigned char, 256> Fold;
  for (int C = 0; C < 256; ++C) {
    int Folded = C;
    if (C >= 'A' && C <= 'Z')
      Folded = C - 'A' + 'a';
    else if (C >= 0x80 && Locale != static_cast<locale_t>(0))
      Folded = tolower_l(C, Locale);
    Fold[C] = static_cast<unsigned char>(Folded);
  }
  if (Locale != static_cast<locale_t>(0)) freelocale(Locale);
  return std::make_unique<TByteFoldComparer>(Fold);
}

}  // namespace qelsorbx::platform

/*
 * Maps each byte of a name through the fold table; the unsigned index keeps bytes from 0x80 up in
 * range.
 */
#include "platform/Platform.h"

namespace qelsorbx::platform {

std::string TByteFoldComparer::Key(std::string_view Name) const {
  std::string Folded(Name.size(), '\0');
  for (size_t I = 0; I < Name.size(); ++I)
    Folded[I] = static_cast<char>(FFold[static_cast<unsigned char>(Name[I])]);
  return Folded;
}

}  // namespace qelsorbx::platform

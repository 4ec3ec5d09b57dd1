/*
 * Turns escapes into bytes, trying the one-character escapes first and reading the rest as hex or
 * octal numbers, and strips a leading UTF-8 byte order mark.
 */
#include "Escapes.h"

#include <stdexcept>

namespace qxtool {
namespace {

// Gives -1 also for a digit too large for Base, so an 8 ends an octal number: \18 is byte 1
// followed by the character 8.
int DigitValue(char C, int Base) {
  int V = -1;
  if (C >= '0' && C <= '9') V = C - '0';
  else if (C >= 'a' && C <= 'f') V = C - 'a' + 10;
  else if (C >= 'A' && C <= 'F') V = C - 'A' + 10;
  return V < Base ? V : -1;
}

// 0 can mean "no match" because \0 is left to the octal branch.
char SimpleEscape(char C) {
  switch (C) {
    case '\\': return '\\';
    case '\'': return '\'';
    case '"': return '"';
    case '?': return '?';
    case 'a': return '\a';
    case 'b': return '\b';
    case 'e': return '\x1b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'v': return '\v';
    default: return 0;
  }
}

}  // namespace

std::string DecodeEscapes(std::string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] != '\\') {
      Out += Text[I];
      continue;
    }
    if (++I == Text.size()) throw std::invalid_argument("a lone \\ at the end");
    const char C = Text[I];
    if (const char Simple = SimpleEscape(C)) {
      Out += Simple;
      continue;
    }
    const bool Hex = C == 'x';
    const int Base = Hex ? 16 : 8;
    const size_t MaxDigits = Hex ? 2 : 3;
    // Hex digits start after the x, octal ones at the current character itself.
    size_t From = Hex ? I + 1 : I;
    int Value = 0;
    size_t Digits = 0;
    while (Digits < MaxDigits && From + Digits < Text.size() &&
           DigitValue(Text[From + Digits], Base) >= 0) {
      Value = Value * Base + DigitValue(Text[From + Digits], Base);
      ++Digits;
    }
    if (Digits == 0)
      throw std::invalid_argument("unknown escape \\" + std::string(Text.substr(I, Hex ? 2 : 1)));
    // Only octal can get here: two hex digits end at 0xff, while \400 is 256.
    if (Value > 0xff)
      throw std::invalid_argument("escape \\" + std::string(Text.substr(I, Digits)) +
                                  " is above \\377");
    Out += static_cast<char>(Value);
    I = From + Digits - 1;
  }
  return Out;
}

std::string_view WithoutByteOrderMark(std::string_view Text) {
  constexpr std::string_view Bom = "\xEF\xBB\xBF";
  return Text.substr(0, Bom.size()) == Bom ? Text.substr(Bom.size()) : Text;
}

}  // namespace qxtool

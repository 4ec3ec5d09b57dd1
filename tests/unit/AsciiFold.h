// The C locale's case folding, as a fixed table, so unit tests do not depend on the environment.
#ifndef QELSORBX_TESTS_UNIT_ASCIIFOLD_H
#define QELSORBX_TESTS_UNIT_ASCIIFOLD_H

#include <array>

inline std::array<unsigned char, 256> AsciiFold() {
  std::array<unsigned char, 256> Fold;
  for (int C = 0; C < 256; ++C)
    Fold[C] = static_cast<unsigned char>(C >= 'A' && C <= 'Z' ? C + 32 : C);
  return Fold;
}

#endif

#include "platform/ByteScan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace qelsorbx::platform {
namespace {

// Random runs over a small alphabet, so that the pair, its first byte alone and bytes with the
// high bit set all occur, at every offset from a block's start and at every length up to a few
// blocks.
TEST(ByteScanTest, KernelsAgreeWithTheirScalarTwins) {
  std::mt19937 Random(5);
  const std::string Alphabet = "<<>x\x80\xFF";
  const auto Kernels = FindPairKernels();
  for (int Round = 0; Round < 20000; ++Round) {
    std::string Text(1 + Random() % 200, ' ');
    // Mostly without the pair, so that long runs reach the last blocks.
    const bool Sparse = Round % 2 == 0;
    for (char& C : Text) C = Sparse ? "ab\x80"[Random() % 3] : Alphabet[Random() % Alphabet.size()];
    if (Sparse && Random() % 2) Text[Random() % Text.size()] = '<';
    const char First = Round % 3 ? '<' : '\x80';
    const char Second = Round % 3 ? '<' : 'b';
    const size_t Offset = Random() % Text.size();
    const char* const At = Text.data() + Offset;
    const size_t Length = Text.size() - Offset;
    const size_t Expected = FindPairScalar(At, Length, First, Second);
    for (const TFindPair Kernel : Kernels)
      ASSERT_EQ(Kernel(At, Length, First, Second), Expected) << Text << " at " << Offset;
    ASSERT_EQ(FindPair(At, Length, First, Second), Expected);
    if (Length > kPairMaskWidth) {
      ASSERT_EQ(PairMask(At, First, Second), PairMaskScalar(At, First, Second)) << Text;
      const char EndFirst = Alphabet[Random() % Alphabet.size()];
      const char EndSecond = Alphabet[Random() % Alphabet.size()];
      const TPairMasks Masks = TTwoPairs(First, Second, EndFirst, EndSecond).Masks(At);
      const TPairMasks Scalar = PairMasksScalar(At, First, Second, EndFirst, EndSecond);
      ASSERT_EQ(Masks.A, Scalar.A) << Text;
      ASSERT_EQ(Masks.B, Scalar.B) << Text;
    }
  }
}

}  // namespace
}  // namespace qelsorbx::platform

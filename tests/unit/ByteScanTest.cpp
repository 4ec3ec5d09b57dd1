#include "platform/ByteScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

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

// Every kernel lists the same places as its scalar twin, which lists every place of either pair
// before where it stopped and no other, over random runs, limits and room.
TEST(ByteScanTest, IndexKernelsAgreeWithTheirScalarTwin) {
  std::mt19937 Random(7);
  const std::string Alphabet = "<<>>x\x80\xFF";
  const auto Kernels = IndexPairsKernels();
  std::vector<uint32_t> Expected(512);
  for (int Round = 0; Round < 20000; ++Round) {
    std::string Text(1 + Random() % 700, ' ');
    const unsigned Density = 1 + Random() % 60;
    for (char& C : Text) C = Random() % Density ? 'a' : Alphabet[Random() % Alphabet.size()];
    const char A0 = Round % 3 ? '<' : '\x80', A1 = Round % 3 ? '<' : '\xFF';
    const char B0 = Alphabet[Random() % Alphabet.size()], B1 = Alphabet[Random() % Alphabet.size()];
    const size_t Offset = Random() % Text.size();
    const char* const At = Text.data() + Offset;
    const size_t Length = Text.size() - Offset;
    const size_t Limit = 1 + Random() % 600;
    const size_t Room = kIndexBlock + Random() % (Expected.size() - kIndexBlock);
    // Exactly Room, so that a write past it shows under ASan.
    std::vector<uint32_t> Listed(Room);
    const TIndexed Scalar =
        IndexPairsScalar(At, Length, Limit, A0, A1, B0, B1, Expected.data(), Room);
    ASSERT_TRUE(Scalar.To == Length || Scalar.To % kIndexBlock == 0) << Scalar.To;
    ASSERT_GT(Scalar.To, size_t{0});
    size_t Places = 0;
    for (size_t I = 0; I < Scalar.To && I + 1 < Length; ++I)
      if ((At[I] == A0 && At[I + 1] == A1) || (At[I] == B0 && At[I + 1] == B1)) {
        ASSERT_LT(Places, Scalar.Count);
        ASSERT_EQ(Expected[Places++], I);
      }
    ASSERT_EQ(Places, Scalar.Count);
    for (const TIndexPairs Kernel : Kernels) {
      const TIndexed Index = Kernel(At, Length, Limit, A0, A1, B0, B1, Listed.data(), Room);
      ASSERT_EQ(Index.To, Scalar.To) << Text << " at " << Offset;
      ASSERT_EQ(Index.Count, Scalar.Count) << Text << " at " << Offset;
      ASSERT_TRUE(std::equal(Listed.begin(), Listed.begin() + Index.Count, Expected.begin()));
    }
    const TIndexed Index = IndexPairs(At, Length, Limit, A0, A1, B0, B1, Listed.data(), Room);
    ASSERT_EQ(Index.Count, Scalar.Count);
  }
}

}  // namespace
}  // namespace qelsorbx::platform

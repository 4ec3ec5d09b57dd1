// The byte-order cases against the plain model: names that differ in one byte at each position,
// and delimiters at every offset of a block. Every target runs them, the big-endian one among them.
#include <gtest/gtest.h>

#include "ByteOrderCases.h"

namespace qelsorbx::model {
namespace {

void ExpectAgreement(const std::vector<TCase>& Cases) {
  const int Failures =
      CountDisagreements(Cases, [](const std::string& Line) { ADD_FAILURE() << Line; });
  EXPECT_EQ(Failures, 0);
}

TEST(ByteOrderTest, NamesDifferingInOneByteAtEachPosition) {
  ExpectAgreement(NameByteOrderCases());
}

TEST(ByteOrderTest, DelimitersAtEveryOffsetOfABlock) {
  ExpectAgreement(DelimiterByteOrderCases());
}

}  // namespace
}  // namespace qelsorbx::model

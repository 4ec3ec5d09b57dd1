#include "FieldWatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qxtool {
namespace {

// Fed in pieces of every size, so that delimiters fall across the joins.
struct TFeed {
  const char* Text;
  int64_t Limit;
  bool Refused;
  int64_t OpenedAt;  // when refused
};

TEST(FieldWatchTest, AFieldOpenLongerThanTheLimitIsRefusedWhereverTheReadsEnd) {
  const std::vector<TFeed> Cases = {
      {"plain text, no field at all, however long it runs", 4, false, 0},
      {"<<short>> and <<also>> closed", 8, false, 0},
      {"ab<<a field far too long", 8, true, 2},
      {"<<a>> then <<open and long", 8, true, 11},
      // The name runs to the first end delimiter, start delimiters inside it included.
      {"<<x<<y>>>> after", 8, false, 0},
      {"<<<<<<<<<<", 20, false, 0},
      // Open at most 9 bytes, up to the last '>': the limit counts the delimiters.
      {"x<<123456>>", 9, false, 0},
  };
  for (const TFeed& Case : Cases) {
    const std::string Text = Case.Text;
    for (size_t Piece = 1; Piece <= Text.size(); ++Piece) {
      SCOPED_TRACE(Text + " in pieces of " + std::to_string(Piece));
      TFieldWatch Watch("<<", ">>", Case.Limit);
      bool Refused = false;
      for (size_t At = 0; At < Text.size() && !Refused; At += Piece) Refused = !Watch.See(Text.substr(At, Piece));
      EXPECT_EQ(Refused, Case.Refused);
      if (Case.Refused) EXPECT_EQ(Watch.OpenedAt(), Case.OpenedAt);
    }
  }
}

TEST(FieldWatchTest, DelimitersOfOneByteAndOfUnequalLengths) {
  TFieldWatch Single("{", "}", 4);
  EXPECT_TRUE(Single.See("{ab}{cd}"));
  EXPECT_FALSE(Single.See("{abcd"));
  EXPECT_EQ(Single.OpenedAt(), 8);
  TFieldWatch Unequal("$((", ")", 6);
  EXPECT_TRUE(Unequal.See("$((a) $(("));
  EXPECT_TRUE(Unequal.See("b)"));
  EXPECT_FALSE(Unequal.See("$((abcd"));
  EXPECT_EQ(Unequal.OpenedAt(), 11);
}

}  // namespace
}  // namespace qxtool

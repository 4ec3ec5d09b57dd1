#include <gtest/gtest.h>

#include "ToolError.h"

namespace qxtool {
namespace {

TEST(Shortened, CutsLongTextBeforeACharacterAndMarksTheCut) {
  struct {
    std::string Text;
    size_t Max;
    std::string Expected;
  } const Cases[] = {
      {"short", 200, "short"},
      {std::string(200, 'x'), 200, std::string(200, 'x')},
      {std::string(201, 'x'), 200, std::string(200, 'x') + "..."},
      // "ab" then a two-byte and a three-byte UTF-8 character: never cut inside one.
      {"ab\xC3\xA9\xE2\x82\xAC", 3, "ab..."},
      {"ab\xC3\xA9\xE2\x82\xAC", 4, "ab\xC3\xA9..."},
      {"ab\xC3\xA9\xE2\x82\xAC", 6, "ab\xC3\xA9..."},
      {std::string("\xE2\x82\xAC") + "tail", 2, "..."},
  };
  for (const auto& Case : Cases) EXPECT_EQ(Shortened(Case.Text, Case.Max), Case.Expected) << Case.Text;
}

}  // namespace
}  // namespace qxtool

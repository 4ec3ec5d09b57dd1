/*
 * Checks DecodeEscapes in both directions: escaped text against the exact bytes it yields, and
 * undecodable text against the message of the std::invalid_argument it throws. Raw literals keep
 * the backslashes for DecodeEscapes instead of the compiler.
 */
#include "Escapes.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qxtool {
namespace {

TEST(DecodeEscapes, DecodesCEscapes) {
  // The zero byte is built by count, since "\0" as a literal would convert to an empty string.
  const std::pair<std::string, std::string> Cases[] = {
      {"<<", "<<"},
      {"", ""},
      {R"(\n\t\r\\\"\'\?)", "\n\t\r\\\"'?"},
      {R"(\a\b\e\f\v)", "\a\b\x1b\f\v"},
      {R"(\x02\x3)", "\x02\x03"},
      {R"(\x41B)", "AB"},  // two hex digits at most
      {R"(\0)", std::string(1, '\0')},
      {R"(\101\1012)", "AA2"},  // three octal digits at most
      {R"(\377)", "\xff"},
      {R"([\x1f])", "[\x1f]"},
  };
  for (const auto& [Text, Bytes] : Cases) EXPECT_EQ(DecodeEscapes(Text), Bytes) << Text;
}

TEST(DecodeEscapes, RefusesWhatItCannotDecode) {
  // Octal 400 is 256, one more than a byte holds.
  const std::pair<const char*, const char*> Cases[] = {
      {R"(ab\)", "a lone \\ at the end"},
      {R"(\q)", "unknown escape \\q"},
      {R"(\xg)", "unknown escape \\xg"},
      {R"(\8)", "unknown escape \\8"},
      {R"(\400)", "escape \\400 is above \\377"},
  };
  for (const auto& [Text, Problem] : Cases) {
    try {
      DecodeEscapes(Text);
      ADD_FAILURE() << "accepted " << Text;
    } catch (const std::invalid_argument& Bad) {
      EXPECT_STREQ(Bad.what(), Problem) << Text;
    }
  }
}

}  // namespace
}  // namespace qxtool

#include "VarSources.h"

#include <gtest/gtest.h>

#include "ToolError.h"

namespace qxtool {
namespace {

void ExpectRefused(auto Parse, const std::string& Text, const std::string& Message) {
  try {
    Parse(Text);
    ADD_FAILURE() << "accepted: " << Text;
  } catch (const TToolError& Bad) {
    EXPECT_EQ(Bad.Status(), exData) << Text;
    EXPECT_EQ(Bad.what(), Message) << Text;
  }
}

TEST(ParseVarLines, ReadsNameValueLines) {
  const std::string Text =
      "# a comment\n"
      "\n"
      "name=Ann Smith\n"
      "  spaced  =  value with inner  spaces  \r\n"
      "   # indented comment\n"
      "url=https://x.test/?a=b#frag\n"
      "empty=\n"
      "quoted=\"  two\\nlines\\t\"\n"
      "raw=C:\\path\\n\n"
      "last=no line end";
  const std::vector<TVar> Expected = {{"name", "Ann Smith"},
                                      {"spaced", "value with inner  spaces"},
                                      {"url", "https://x.test/?a=b#frag"},
                                      {"empty", ""},
                                      {"quoted", "  two\nlines\t"},
                                      {"raw", "C:\\path\\n"},
                                      {"last", "no line end"}};
  EXPECT_EQ(ParseVarLines(Text, "v"), Expected);
}

TEST(ParseVarLines, RefusesMalformedLines) {
  auto Parse = [](const std::string& Text) { return ParseVarLines(Text, "vars.txt"); };
  ExpectRefused(Parse, "a=1\njust text\n", "vars.txt:2: expected NAME=VALUE");
  ExpectRefused(Parse, " = x\n", "vars.txt:1: the name before '=' is empty");
  ExpectRefused(Parse, "a=\"open\n", "vars.txt:1: the quoted value has no closing '\"'");
  ExpectRefused(Parse, "a=\"\n", "vars.txt:1: the quoted value has no closing '\"'");
  ExpectRefused(Parse, "\n\na=\"bad \\q\"\n", "vars.txt:3: unknown escape \\q");
}

TEST(ParseVarJson, ReadsAnObjectOfStringsInFileOrder) {
  const std::vector<TVar> Expected = {{"zeta", "1"}, {"Alpha", "line\nbreak"}, {"nul", std::string("a\0b", 3)}};
  EXPECT_EQ(ParseVarJson(R"({"zeta": "1", "Alpha": "line\nbreak", "nul": "a\u0000b"})", "v.json"), Expected);
  EXPECT_TRUE(ParseVarJson("{}", "v.json").empty());
}

TEST(ParseVarJson, RefusesAnythingButAnObjectOfStrings) {
  auto Parse = [](const std::string& Text) { return ParseVarJson(Text, "v.json"); };
  ExpectRefused(Parse, R"(["a"])", "v.json: expected a JSON object of strings, not array");
  ExpectRefused(Parse, R"({"n": 5})", "v.json: the value of \"n\" is number, not a string");
  ExpectRefused(Parse, R"({"o": {"p": "q"}})", "v.json: the value of \"o\" is object, not a string");
  try {
    Parse(R"({"a": "b",})");
    ADD_FAILURE();
  } catch (const TToolError& Bad) {
    EXPECT_EQ(std::string(Bad.what()).rfind("v.json: parse error at line 1, column 11", 0), 0u) << Bad.what();
  }
}

}  // namespace
}  // namespace qxtool

/*
 * Checks the three readers of variables, for dotenv-style lines, JSON and YAML, each of which
 * turns a text into a list of TVar name and value pairs. Nested JSON and YAML come out flat, with
 * dotted names. Each reader also gets the source's name, which opens its error messages together
 * with a line number. Malformed text must raise TToolError with exData, which ExpectRefused checks
 * for all three.
 */
#include "VarSources.h"

#include <gtest/gtest.h>

#include "ToolError.h"

namespace qxtool {
namespace {

// Parse takes the text alone, so callers wrap a reader in a lambda that fixes the source name.
// Message is a std::string, which makes the comparison with what() one of text and not of
// pointers.
void ExpectRefused(auto Parse, const std::string& Text, const std::string& Message) {
  try {
    Parse(Text);
    ADD_FAILURE() << "accepted: " << Text;
  } catch (const TToolError& Bad) {
    EXPECT_EQ(Bad.Status(), exData) << Text;
    EXPECT_EQ(Bad.what(), Message) << Text;
  }
}

TEST(ParseVarLines, FollowsTheDotenvRules) {
  const struct {
    std::string Text;
    std::vector<TVar> Expected;
  } Cases[] = {
      {"# a comment\n\n   # indented comment\n\t\n", {}},
      {"name=Ann Smith\n", {{"name", "Ann Smith"}}},
      {"  spaced  =  value with inner  spaces  \r\n", {{"spaced", "value with inner  spaces"}}},
      {"export A=1\nexport\tB = 2\nexport=3\n", {{"A", "1"}, {"B", "2"}, {"export", "3"}}},
      // A '#' starts a comment only after white space.
      {"url=https://x.test/?a=b#frag\nb=x #note\nc= #only a comment\nd=#e\n",
       {{"url", "https://x.test/?a=b#frag"}, {"b", "x"}, {"c", ""}, {"d", "#e"}}},
      {"empty=\nlast=no line end", {{"empty", ""}, {"last", "no line end"}}},
      {"s='  $HOME \\n \"x\" # kept'  # note\n", {{"s", "  $HOME \\n \"x\" # kept"}}},
      {"d=\"  two\\nlines\\t \\\"q\\\" \\\\ \\x41 C:\\path\"#c\n",
       {{"d", "  two\nlines\t \"q\" \\ \\x41 C:\\path"}}},
      {"raw=C:\\path\\n\n", {{"raw", "C:\\path\\n"}}},
      {"m=\"first\r\nsecond\"\nq='a\nb'\nnext=1\n", {{"m", "first\nsecond"}, {"q", "a\nb"}, {"next", "1"}}},
      {"server.host=h\n", {{"server.host", "h"}}},
  };
  for (const auto& Case : Cases) EXPECT_EQ(ParseVarLines(Case.Text, "v"), Case.Expected) << Case.Text;
}

TEST(ParseVarLines, RefusesMalformedLinesNamingTheLine) {
  auto Parse = [](const std::string& Text) { return ParseVarLines(Text, "vars.txt"); };
  // An unclosed quote is reported at the line where it opens, 2 in "x=1\na=\"open\nb=2\n", but
  // text after a closing quote at the line where the quote closes.
  const struct {
    std::string Text;
    std::string Message;
  } Cases[] = {
      {"a=1\njust text\n", "vars.txt:2: expected NAME=VALUE"},
      {"export A\n", "vars.txt:1: expected NAME=VALUE"},
      {" = x\n", "vars.txt:1: the name before '=' is empty"},
      {"my name=x\n", "vars.txt:1: a name holds white space; expected NAME=VALUE"},
      {"'a'=x\n", "vars.txt:1: the name \"'a'\" holds '#' or a quote"},
      {"x=1\na=\"open\nb=2\n", "vars.txt:2: the quoted value has no closing '\"'"},
      {"a='\n", "vars.txt:1: the quoted value has no closing \"'\""},
      {"a=\"x\" y\n", "vars.txt:1: text after the closing quote that is not a '#' comment"},
      {"a=\"x\ny\" z\n", "vars.txt:2: text after the closing quote that is not a '#' comment"},
  };
  for (const auto& Case : Cases) ExpectRefused(Parse, Case.Text, Case.Message);
}

TEST(ParseVarJson, ReadsAnObjectOfStringsInFileOrder) {
  // Comparing whole vectors checks the order too: "zeta" stays before "Alpha". The explicit length
  // of 3 keeps the bytes from the zero onwards.
  const std::vector<TVar> Expected = {{"zeta", "1"}, {"Alpha", "line\nbreak"}, {"nul", std::string("a\0b", 3)}};
  EXPECT_EQ(ParseVarJson(R"({"zeta": "1", "Alpha": "line\nbreak", "nul": "a\u0000b"})", "v.json"), Expected);
  EXPECT_TRUE(ParseVarJson("{}", "v.json").empty());
}

TEST(ParseVarJson, FlattensTypesAndNesting) {
  // Array items are named by their index from 0, so the object third in "tags" gives
  // server.tags.2.k. A null becomes an empty value, while the empty object "e" gives no variable
  // at all.
  const std::vector<TVar> Expected = {
      {"port", "8080"}, {"ratio", "2.5"},       {"big", "-12345678901234"}, {"on", "true"},
      {"off", "false"}, {"none", ""},           {"server.host", "h"},       {"server.tags.0", "a"},
      {"server.tags.1", "1"}, {"server.tags.2.k", "v"}};
  EXPECT_EQ(ParseVarJson(R"({"port": 8080, "ratio": 2.5, "big": -12345678901234, "on": true,
      "off": false, "none": null, "server": {"host": "h", "tags": ["a", 1, {"k": "v"}], "e": {}}})",
                         "v.json"),
            Expected);
}

TEST(ParseVarJson, RefusesAnythingButAnObjectNamingTheLine) {
  auto Parse = [](const std::string& Text) { return ParseVarJson(Text, "v.json"); };
  ExpectRefused(Parse, R"(["a"])", "v.json:1: expected a JSON object, not array");
  ExpectRefused(Parse, "{\n\"a\": \"b\",\n}",
                "v.json:3: syntax error while parsing object key - unexpected '}'; expected string literal");
  // The outer array is refused for its type before its depth of 600 counts; under a key, as in the
  // next case, the depth is what fails.
  ExpectRefused(Parse, std::string(600, '[') + std::string(600, ']'), "v.json:1: expected a JSON object, not array");
  ExpectRefused(Parse, "{\"a\":" + std::string(600, '[') + std::string(600, ']') + "}",
                "v.json:1: nested more than 500 levels deep");
}

// A build without yaml-cpp (Windows, the Linux cross builds) refuses YAML files instead.
class ParseVarYamlTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef QX_TOOL_NO_YAML
    // A skip in SetUp keeps the test's body from running, so the expectations below are not tried
    // in such a build.
    GTEST_SKIP() << "this build of the tool reads no YAML: there is no yaml-cpp for its target";
#endif
  }
};

TEST_F(ParseVarYamlTest, FollowsTheJsonRules) {
  // Scalars keep their spelling, so 2.50 does not become 2.5. A plain null, a ~ or a missing value
  // gives an empty string, but the quoted "null" stays text.
  const std::vector<TVar> Expected = {{"port", "8080"},      {"ratio", "2.50"},  {"on", "true"},
                                      {"none", ""},          {"tilde", ""},      {"quoted", "null"},
                                      {"server.host", "h"},  {"list.0", "a"},    {"list.1.k", "v"},
                                      {"text", "two\nlines\n"}};
  EXPECT_EQ(ParseVarYaml("port: 8080\nratio: 2.50\non: true\nnone:\ntilde: ~\nquoted: \"null\"\n"
                         "server:\n  host: h\nlist:\n  - a\n  - {k: v}\ntext: |\n  two\n  lines\n",
                         "v.yaml"),
            Expected);
  EXPECT_TRUE(ParseVarYaml("# only a comment\n", "v.yaml").empty());
}

TEST_F(ParseVarYamlTest, RefusesWhatIsNotAMappingNamingTheLine) {
  auto Parse = [](const std::string& Text) { return ParseVarYaml(Text, "v.yml"); };
  ExpectRefused(Parse, "- a\n- b\n", "v.yml:1: expected a YAML mapping of names to values");
  ExpectRefused(Parse, "a: 1\nb: [\n", "v.yml:3: end of sequence flow not found");
  // A list used as a key has no single text that could become part of a dotted name.
  ExpectRefused(Parse, "a: 1\n? [x, y]\n: 2\n", "v.yml:2: a key that is not a plain value");
}

}  // namespace
}  // namespace qxtool

/*
 * Checks how TOutputPattern turns a pattern such as "letters/{id}.txt" and a row of values into an
 * output path. The constructor takes the pattern, Bind ties its fields to the columns of a header,
 * and Expand then fills in one row at a time. Refusals arrive as TToolError, with exUsage for a
 * bad pattern or column and exData for a value that makes a bad path.
 */
#include "OutputPattern.h"

#include <gtest/gtest.h>

#include "ToolError.h"

namespace qxtool {
namespace {

// "Dept" is in mixed case so that {dept} has to match it without regard to case.
const std::vector<std::string> kHeader = {"id", "Dept", "name"};

// Runs all three steps in one call, so a test catches a refusal here whichever step throws it.
std::string Expand(const std::string& Pattern, const std::vector<std::string>& Row) {
  TOutputPattern P(Pattern);
  P.Bind(kHeader, "data.csv");
  return P.Expand(Row);
}

TEST(OutputPattern, ExpandsFieldsAndFindsTheFolder) {
  struct {
    const char* Pattern;
    std::vector<std::string> Row;
    const char* Path;
    const char* Folder;
  } const Cases[] = {
      {"letters/{id}.txt", {"ann", "x", "y"}, "letters/ann.txt", "letters"},
      {"{dept}/{ID}-{name}.txt", {"7", "sales", "Ann Smith"}, "sales/7-Ann Smith.txt", "."},
      {"/srv/out/a{id}/f", {"1", "", ""}, "/srv/out/a1/f", "/srv/out"},
      {"out/{{literal}}-{id}", {"2", "", ""}, "out/{literal}-2", "out"},
      {"../up/{id}", {"3", "", ""}, "../up/3", "../up"},
      {"same.txt", {"", "", ""}, "same.txt", "."},
      {"out/{id}", {"a/b/c", "", ""}, "out/a/b/c", "out"},
      {"out/{id}", {"..x", "", ""}, "out/..x", "out"},
      // Below the folder every spelling of a file is written the one way.
      {"out/{id}", {"./a//b/./c", "", ""}, "out/a/b/c", "out"},
      {"{id}.txt", {".//a", "", ""}, "a.txt", "."},
  };
  // Folder is the fixed text before the first field, cut at its last slash: "/srv/out/a{id}/f"
  // gives "/srv/out", because the "a" belongs to a part that varies.
  for (const auto& Case : Cases) {
    TOutputPattern P(Case.Pattern);
    P.Bind(kHeader, "data.csv");
    EXPECT_EQ(P.Expand(Case.Row), Case.Path) << Case.Pattern;
    EXPECT_EQ(P.Folder(), Case.Folder) << Case.Pattern;
  }
}

TEST(OutputPattern, RefusesPathsThatLeaveTheFolder) {
  struct {
    const char* Pattern;
    // A std::string, since a plain C string would end at the zero byte of "a\0b".
    std::string Value;
    const char* Message;
  } const Cases[] = {
      {"out/{id}.txt", "../../etc/passwd", "out/../../etc/passwd.txt would leave the output folder out"},
      {"out/{id}", "a/../../b", "out/a/../../b would leave the output folder out"},
      {"out/{id}", "..", "out/.. would leave the output folder out"},
      {"out/{id}", "/etc/passwd", "the value of {id} is an absolute path: /etc/passwd"},
      {"{id}", "/abs", "the value of {id} is an absolute path: /abs"},
      {"out/{id}", std::string("a\0b", 3), "the value of {id} holds the control character 0x00"},
      {"out/{id}.txt", "two\nlines", "the value of {id} holds the control character 0x0A"},
      {"out/{id}.txt", "del\x7f", "the value of {id} holds the control character 0x7F"},
      {"out/{id}", "", "the value of {id} is empty in out/"},
      {"out/{id}.txt", "", "the value of {id} is empty in out/.txt"},
      {"out/{id}{name}/a.txt", "", "the value of {id} is empty in out/"},
      {"out/{id}", "sub/", "out/sub/ names no file"},
      {"out/{id}", ".", "out/. names no file"},
  };
  // Climbing is judged along the whole path: a/../../b goes one down and two up, so it ends
  // outside "out". For an empty value the message quotes the path only through the refused part,
  // hence "out/" for "out/{id}{name}/a.txt".
  for (const auto& Case : Cases) {
    try {
      Expand(Case.Pattern, {Case.Value, "", ""});
      ADD_FAILURE() << "accepted " << Case.Value;
    } catch (const TToolError& Bad) {
      EXPECT_EQ(Bad.Status(), exData);
      EXPECT_STREQ(Bad.what(), Case.Message);
    }
  }
}

TEST(OutputPattern, APartIsRefusedOnlyWhenAllItsFieldsAreEmpty) {
  TOutputPattern P("out/{a}{b}.txt");
  P.Bind({"a", "b"}, "d.csv");
  EXPECT_EQ(P.Expand({"", "x"}), "out/x.txt");
  // The slash comes from the value, so "sub/" and "x" make a folder and a file name out of one
  // part of the pattern.
  EXPECT_EQ(P.Expand({"sub/", "x"}), "out/sub/x.txt");
  EXPECT_THROW(P.Expand({"", ""}), TToolError);
  EXPECT_FALSE(TOutputPattern("all{{x}}.txt").HasFields());
  // Doubled braces are plain text, and a pattern without fields expands without Bind and from an
  // empty row.
  EXPECT_EQ(TOutputPattern("all{{x}}.txt").Expand({}), "all{x}.txt");
  EXPECT_TRUE(P.HasFields());
}

TEST(OutputPattern, RefusesMalformedPatternsAndUnknownColumns) {
  // The last case needs the header and the file's name, which only Bind receives; the others are
  // wrong whatever the columns are.
  const std::pair<const char*, const char*> Cases[] = {
      {"out/{id", "output pattern \"out/{id\": a '{' without its '}'"},
      {"out/id}", "output pattern \"out/id}\": a '}' without its '{' (write \"}}\" for a brace)"},
      {"out/{}", "output pattern \"out/{}\": a field needs a column name between its braces"},
      {"out/{a{b}", "output pattern \"out/{a{b}\": a field needs a column name between its braces"},
      {"out/{email}", "output pattern names {email}, which is not a column of data.csv"},
  };
  for (const auto& [Pattern, Message] : Cases) {
    try {
      Expand(Pattern, {"", "", ""});
      ADD_FAILURE() << "accepted " << Pattern;
    } catch (const TToolError& Bad) {
      EXPECT_EQ(Bad.Status(), exUsage);
      EXPECT_STREQ(Bad.what(), Message);
    }
  }
}

TEST(OutputPattern, PrefersTheExactColumnOverLetterCaseVariants) {
  TOutputPattern P("{Id}");
  P.Bind({"id", "Id", "ID"}, "d.csv");
  // The exact spelling picks the second column, though all three match without regard to case.
  EXPECT_EQ(P.Expand({"a", "b", "c"}), "b");
  TOutputPattern Ambiguous("{iD}");
  // Neither column is spelled "iD" and both match it loosely, so Bind refuses instead of taking
  // the first.
  EXPECT_THROW(Ambiguous.Bind({"id", "ID"}, "d.csv"), TToolError);
}

}  // namespace
}  // namespace qxtool

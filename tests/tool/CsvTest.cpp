/*
 * Feeds CSV text held in string literals to ParseCsv and compares the header, the records and the
 * line numbers it returns. Malformed text has to come back as an ECsvError, whose line and exact
 * message are checked. The cases stand in tables that a loop walks, and a failed check prints the
 * case's name or text. Each call parses a complete text and shares no state with another, so cases
 * can be added or reordered freely.
 */
#include "Csv.h"

#include <gtest/gtest.h>

namespace qxtool {
namespace {

using TRows = std::vector<std::vector<std::string>>;

// Drops each record's line number, so that a table compares directly with nested lists of strings.
TRows FieldsOf(const TCsvTable& Table) {
  TRows Rows;
  for (const auto& Record : Table.Rows) Rows.push_back(Record.Fields);
  return Rows;
}

struct TGoodCase {
  const char* Name;
  std::string Text;
  std::vector<std::string> Header;
  TRows Rows;
};

TEST(ParseCsv, ReadsWhatRfc4180Allows) {
  // The text holding a zero byte is built with its length, 8, because a plain literal would end at
  // that byte. Its field keeps the space and tab, while the CR before the LF belongs to the line
  // end.
  const TGoodCase Cases[] = {
      {"plain LF", "a,b\n1,2\n3,4\n", {"a", "b"}, {{"1", "2"}, {"3", "4"}}},
      {"CRLF, last line unended", "a,b\r\n1,2\r\n3,4", {"a", "b"}, {{"1", "2"}, {"3", "4"}}},
      {"quoted comma, quote, CRLF and LF", "a,b\n\"x,y\",\"say \"\"hi\"\"\"\n\"l1\r\nl2\nl3\",z\n",
       {"a", "b"}, {{"x,y", "say \"hi\""}, {"l1\r\nl2\nl3", "z"}}},
      {"empty fields, quoted and not", "a,b,c\n,\"\",\n", {"a", "b", "c"}, {{"", "", ""}}},
      {"empty lines skipped", "\n\na\n\n1\r\n\r\n2\n", {"a"}, {{"1"}, {"2"}}},
      {"byte order mark", "\xEF\xBB\xBFid\n7\n", {"id"}, {{"7"}}},
      {"header only", "a,b\n", {"a", "b"}, {}},
      {"bytes kept as they are", std::string("a\n\xff\0 \t\r\n", 8), {"a"},
       {{std::string("\xff\0 \t", 4)}}},
      {"lone CR is data", "a\nx\ry\n", {"a"}, {{"x\ry"}}},
  };
  for (const auto& Case : Cases) {
    const TCsvTable Table = ParseCsv(Case.Text);
    EXPECT_EQ(Table.Header, Case.Header) << Case.Name;
    EXPECT_EQ(FieldsOf(Table), Case.Rows) << Case.Name;
  }
}

TEST(ParseCsv, RecordsKnowTheLineTheyBeginOn) {
  const TCsvTable Table = ParseCsv("id,text\n1,\"two\nlines\"\n\n2,x\n");
  ASSERT_EQ(Table.Rows.size(), 2u);
  EXPECT_EQ(Table.Rows[0].Line, 2u);
  EXPECT_EQ(Table.Rows[1].Line, 5u);
}

struct TBadCase {
  const char* Text;
  size_t Line;
  const char* Problem;
};

TEST(ParseCsv, RefusesMalformedTextNamingTheLine) {
  const TBadCase Cases[] = {
      {"", 1, "no header row"},
      {"\r\n\n", 3, "no header row"},
      {"a,b\n1,2,3\n", 2, "the record has 3 fields, the header 2"},
      {"a,b\n1\n", 2, "the record has 1 field, the header 2"},
      {"a\nx\"y\n", 2, "a quote inside a field that is not enclosed in quotes"},
      {"a\n\"x\"y\n", 2, "a closing quote is followed by something other than the delimiter or a line end"},
      {"a\n\"open\nstill open", 2, "a quoted field is not closed"},
      {"a,b\n\"two\nlines\",x,y\n", 2, "the record has 3 fields, the header 2"},
  };
  for (const auto& Case : Cases) {
    try {
      ParseCsv(Case.Text);
      // Reached only when ParseCsv threw nothing; the failure is not fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << "accepted: " << Case.Text;
    } catch (const ECsvError& Bad) {
      EXPECT_EQ(Bad.Line(), Case.Line) << Case.Text;
      EXPECT_STREQ(Bad.what(), Case.Problem) << Case.Text;
    }
  }
}

TEST(ParseCsv, SplitsAtTheDelimiterGiven) {
  const TCsvTable Table = ParseCsv("id;name\n1;\"Smith; Ann\"\n2;a,b\n", ';');
  EXPECT_EQ(Table.Header, (std::vector<std::string>{"id", "name"}));
  EXPECT_EQ(FieldsOf(Table), (TRows{{"1", "Smith; Ann"}, {"2", "a,b"}}));
  EXPECT_EQ(FieldsOf(ParseCsv("a\tb\n1\t2\n", '\t')), (TRows{{"1", "2"}}));
}

TEST(ParseCsv, AOneColumnHeaderHoldingAnotherSeparatorIsNamedInTheError) {
  // The hint follows whatever error the record raised, a field count or a stray quote. A space in
  // the header brings no hint.
  const struct {
    const char* Text;
    char Delimiter;
    const char* Problem;
  } Cases[] = {
      {"id;name\n1;2,3\n", ',', "the record has 2 fields, the header 1 (the header is one column "
                                  "holding ';': try --csv-delimiter ';')"},
      {"id,name\n1,2;3\n", ';', "the record has 2 fields, the header 1 (the header is one column "
                                  "holding ',': try --csv-delimiter ',')"},
      {"id\tname\n\"x\"y\n", ',', "a closing quote is followed by something other than the "
                                    "delimiter or a line end (the header is one column holding "
                                    "'\\t': try --csv-delimiter '\\t')"},
      {"id name\n1,2\n", ',', "the record has 2 fields, the header 1"},
  };
  for (const auto& Case : Cases) {
    try {
      ParseCsv(Case.Text, Case.Delimiter);
      ADD_FAILURE() << "accepted: " << Case.Text;
    } catch (const ECsvError& Bad) {
      EXPECT_STREQ(Bad.what(), Case.Problem) << Case.Text;
    }
  }
}

}  // namespace
}  // namespace qxtool

#include "vars/QelSorbentixVars.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>

#include "AsciiFold.h"
#include "platform/CopyBytes.h"

namespace qelsorbx {
namespace {

using namespace std::string_literals;

class VarsTest : public ::testing::Test {
 protected:
  platform::TByteFoldComparer Comparer{AsciiFold()};
  TQelSorbentixVars Vars{Comparer};

  using TListed = std::vector<std::pair<std::string, std::string>>;
  TListed Listed() const {
    TListed Entries;
    for (size_t I = 0; I < Vars.Count(); ++I) Entries.emplace_back(Vars.NameAt(I), Vars.ValueAt(I));
    return Entries;
  }

  std::string Find(const std::string& Name) {
    std::string Value = "untouched";
    return Vars.FindVar(Name, Value) ? Value : "<absent>";
  }
};

TEST_F(VarsTest, EmptyTableFindsNothingAndLeavesValue) {
  std::string Value = "kept";
  EXPECT_FALSE(Vars.FindVar("a", Value));
  EXPECT_EQ(Value, "kept");
}

TEST_F(VarsTest, CaseVariantReplacesValueAndKeepsFirstSpelling) {
  Vars.SetVar("Total", "1");
  Vars.SetVar("TOTAL", "2");
  EXPECT_EQ(Listed(), (TListed{{"Total", "2"}}));
  EXPECT_EQ(Find("total"), "2");
}

TEST_F(VarsTest, NamesAreWholeByteStrings) {
  const std::vector<std::pair<std::string, std::string>> Entries = {
      {"", "empty"}, {"a", "a"}, {"a ", "a-space"}, {"a\0b"s, "zero-b"}, {"a\0c"s, "zero-c"},
      {"\xC4", "upper-latin"}, {"\xE4", "lower-latin"}};
  for (const auto& [Name, Value] : Entries) Vars.SetVar(Name, Value);
  EXPECT_EQ(Listed(), Entries);
  for (const auto& [Name, Value] : Entries) EXPECT_EQ(Find(Name), Value) << Name;
  EXPECT_EQ(Find("A\0B"s), "zero-b");
  EXPECT_EQ(Find("a\0"s), "<absent>");
}

TEST_F(VarsTest, ValuesKeepZeroBytesAndMayBeEmpty) {
  Vars.SetVar("z", "1\0002"s);
  Vars.SetVar("e", "");
  EXPECT_EQ(Find("Z"), "1\0002"s);
  EXPECT_EQ(Find("e"), "");
}

// The index keeps a copy of short keys and values beside each entry, and a replaced value reuses
// its room where it fits: a value replaced by one of another length, on either side of what
// fits the slot or the room, or beyond a block of the table's memory, must be what a lookup finds.
TEST_F(VarsTest, ReplacedValueIsFoundWhateverItsLength) {
  const std::string Long(60, 'x');
  const std::string LongName(60, 'n');
  const std::string Large(3 << 20, 'L');
  const std::vector<std::pair<std::string, std::string>> Steps = {
      {"k", "short"}, {"K", Long}, {"k", "s"}, {"k", ""}, {"K", std::string(20, 'y')},
      {LongName, "v"}, {LongName, Long}, {LongName, ""}, {"big", Large}, {"big", "b"},
      {"big", Large + "b"}, {"k", std::string(5000, 'z')}, {"k", std::string(20, 'y')}};
  for (const auto& [Name, Value] : Steps) {
    Vars.SetVar(Name, Value);
    EXPECT_EQ(Find(Name), Value) << Name << " = " << Value.size() << " bytes";
  }
  EXPECT_EQ(Find("k"), std::string(20, 'y'));
}

// A value found may be copied in fixed-width blocks: it is followed by kCopySlack readable bytes,
// whether the index's slot holds it or the table's blocks do, at the end of either. Tables of
// many sizes, so that some fill their index's last line; a read past the table's memory is seen
// under the sanitizers.
TEST_F(VarsTest, FoundValuesAreFollowedByCopySlack) {
  std::vector<char> Copy(5000 + kCopySlack);
  for (int Count = 100; Count <= 3000; Count += 100) {
    TQelSorbentixVars Table(Comparer);
    for (int I = 0; I < Count; ++I)
      Table.SetVar("n" + std::to_string(I), std::string(static_cast<size_t>(I % 45), 'v'));
    Table.SetVar("large", std::string(5000, 'L'));
    for (int I = -1; I < Count; ++I) {
      std::string_view Value;
      ASSERT_TRUE(Table.FindVar(I < 0 ? "large" : "n" + std::to_string(I), Value));
      std::memcpy(Copy.data(), Value.data(), Value.size() + kCopySlack);
    }
  }
}

TEST_F(VarsTest, ClearVarsForgetsEverything) {
  Vars.ClearVars();
  Vars.SetVar("a", "1");
  Vars.ClearVars();
  EXPECT_EQ(Find("a"), "<absent>");
  EXPECT_EQ(Vars.Count(), 0u);
  Vars.SetVar("A", "2");
  EXPECT_EQ(Listed(), (TListed{{"A", "2"}}));
}

TEST(VarsLocaleTest, FoldTableDecidesCaseVariantsBeyondAscii) {
  auto Fold = AsciiFold();
  Fold[0xC4] = 0xE4;
  platform::TByteFoldComparer Comparer(Fold);
  TQelSorbentixVars Vars(Comparer);
  Vars.SetVar("\xC4rger", "1");
  std::string Value;
  ASSERT_TRUE(Vars.FindVar("\xE4RGER", Value));
  EXPECT_EQ(Value, "1");
}

// The index must answer what a scan from the first entry with the comparer would.
TEST_F(VarsTest, IndexAgreesWithFirstMatchScan) {
  std::mt19937 Random(7);
  const std::string Alphabet = "aAbB \0"s;
  const auto RandomName = [&] {
    std::string Name(Random() % 4, ' ');
    for (char& C : Name) C = Alphabet[Random() % Alphabet.size()];
    return Name;
  };
  for (int I = 0; I < 300; ++I) Vars.SetVar(RandomName(), std::to_string(I));
  for (int I = 0; I < 300; ++I) {
    const std::string Name = RandomName();
    std::string Expected = "<absent>";
    for (size_t J = 0; J < Vars.Count(); ++J)
      if (Comparer.Same(Vars.NameAt(J), Name)) {
        Expected = Vars.ValueAt(J);
        break;
      }
    EXPECT_EQ(Find(Name), Expected);
  }
}

// Lookups fold a word at a time where the table allows it: they must find what the table's own
// keys say, for tables that the word fold covers wholly, below 0x80 only, and not at all.
TEST(VarsLocaleTest, LookupAgreesWithTheFoldTable) {
  auto Latin = AsciiFold();
  Latin[0xC4] = 0xE4;
  auto Turkish = Latin;
  Turkish['I'] = 0xFD;
  const std::string Alphabet = "aAzZiI@[`{\0\x80\xC4\xE4\xFD\xFF"s;
  for (const auto& Fold : {AsciiFold(), Latin, Turkish}) {
    platform::TByteFoldComparer Comparer(Fold);
    TQelSorbentixVars Vars(Comparer);
    std::mt19937 Random(11);
    const auto RandomName = [&] {
      std::string Name(Random() % 70, ' ');
      for (char& C : Name) C = Alphabet[Random() % 4 == 0 ? Random() % Alphabet.size() : Random() % 6];
      return Name;
    };
    // Values of every length around what a slot holds beside its key, some replaced by values
    // of another length.
    const auto RandomValue = [&](int I) { return std::string(Random() % 30, 'v') + std::to_string(I); };
    std::vector<std::string> Names;
    for (int I = 0; I < 400; ++I) {
      Names.push_back(RandomName());
      Vars.SetVar(Names.back(), RandomValue(I));
    }
    for (int I = 0; I < 100; ++I) Vars.SetVar(Names[Random() % Names.size()], RandomValue(I));
    for (int I = 0; I < 800; ++I) {
      // Half of them a set name in other letter case, so that most are found.
      std::string Name = I % 2 ? RandomName() : Names[Random() % Names.size()];
      if (I % 2 == 0)
        for (char& C : Name)
          if (Random() % 2 && C >= 'a' && C <= 'z') C = static_cast<char>(C - 32);
      std::string Expected = "<absent>";
      for (size_t J = 0; J < Vars.Count(); ++J)
        if (Comparer.Same(Vars.NameAt(J), Name)) {
          Expected = Vars.ValueAt(J);
          break;
        }
      std::string Value = "<absent>";
      Vars.FindVar(Name, Value);
      ASSERT_EQ(Value, Expected) << testing::PrintToString(Name);
    }
  }
}

// A comparer whose key is costly (a system call on Windows) is asked once for the key of the
// same bytes, however often they are looked up, and once for ASCII names that differ only in
// letter case where it says they share their key; the key made when a name is set serves its
// lookups too. The table's changes are seen all the same.
TEST(VarsKeyedTest, KeyOfTheSameBytesIsTakenOnce) {
  struct TCountingComparer final : platform::TNameComparer {
    std::string Key(std::string_view Name) const override {
      ++Calls;
      std::string Key(Name);
      for (char& C : Key) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
      return Key;
    }
    bool KeysLowerAscii() const override { return true; }
    mutable int Calls = 0;
  } Comparer;
  TQelSorbentixVars Vars(Comparer);
  Vars.SetVar("Total", "1");
  Vars.SetVar("\xC4rger", "3");
  Comparer.Calls = 0;
  std::string Value;
  for (const char* Name : {"TOTAL", "missing", "total", "Total", "MISSING"}) {
    Value = "none";
    Vars.FindVar(Name, Value);
    EXPECT_EQ(Value, Name[0] == 'm' || Name[0] == 'M' ? "none" : "1") << Name;
  }
  EXPECT_EQ(Comparer.Calls, 1);  // "missing"
  // Bytes from 0x80 on are keyed as they are.
  ASSERT_TRUE(Vars.FindVar("\xC4RGER", Value));
  ASSERT_TRUE(Vars.FindVar("\xC4rger", Value));
  ASSERT_TRUE(Vars.FindVar("\xC4RGER", Value));
  EXPECT_EQ(Comparer.Calls, 2);  // "\xC4RGER"
  // A name missing before is found once it is set, a replaced value is seen, and nothing is
  // found once the table is cleared.
  Vars.SetVar("Missing", "2");
  ASSERT_TRUE(Vars.FindVar("missing", Value));
  EXPECT_EQ(Value, "2");
  // The new name forgot the misses, not what was found; its own key was made as it was set.
  ASSERT_TRUE(Vars.FindVar("TOTAL", Value));
  EXPECT_EQ(Comparer.Calls, 3);
  EXPECT_FALSE(Vars.FindVar("other", Value));
  Vars.SetVar("Other", "4");
  ASSERT_TRUE(Vars.FindVar("OTHER", Value));
  EXPECT_EQ(Value, "4");
  EXPECT_EQ(Comparer.Calls, 5);  // "other" when missing, and as it was set
  Vars.SetVar("TOTAL", "5");
  ASSERT_TRUE(Vars.FindVar("total", Value));
  EXPECT_EQ(Value, "5");
  Vars.ClearVars();
  EXPECT_FALSE(Vars.FindVar("TOTAL", Value));
}

}  // namespace
}  // namespace qelsorbx

// The comparer of the environment's locale, under locales whose own case rules for the letter I
// are not ASCII's: Turkish and Azeri fold 'I' to a dotless i, which would keep 'TITLE' from
// matching 'title'.
#include <gtest/gtest.h>
#include <locale.h>

#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/Platform.h"
#include "vars/QelSorbentixVars.h"

// glibc's newlocale does not free the search path it builds from LOCPATH: in a sanitized build
// the leak checker would take that for the test's own leak.
extern "C" [[gnu::visibility("default")]] const char* __lsan_default_suppressions() {
  return "leak:__argz_add_sep\n";
}

namespace qelsorbx {
namespace {

// The variable of the environment restored when the test ends.
class TSavedVariable {
 public:
  explicit TSavedVariable(const char* Name) : FName(Name) {
    if (const char* Value = std::getenv(Name)) FValue = Value;
  }
  ~TSavedVariable() {
    if (FValue)
      setenv(FName, FValue->c_str(), 1);
    else
      unsetenv(FName);
  }

 private:
  const char* FName;
  std::optional<std::string> FValue;
};

// A locale, and two single bytes beyond ASCII that it takes as the two cases of one letter.
struct TLocaleCase {
  const char* Name;
  const char* Upper;
  const char* Lower;
};

void PrintTo(const TLocaleCase& Case, std::ostream* Out) { *Out << Case.Name; }

class UserLocaleTest : public ::testing::TestWithParam<TLocaleCase> {
 protected:
  // The locale is built for the test and named through LOCPATH, so that the test does not
  // depend on which locales the machine has compiled.
  void SetUp() override {
    const std::string Command =
        std::string("sh " QX_BUILD_LOCALE " " QX_LOCALE_DIR " ") + GetParam().Name;
    ASSERT_EQ(std::system(Command.c_str()), 0) << Command;
    setenv("LOCPATH", QX_LOCALE_DIR, 1);
    setenv("LC_ALL", GetParam().Name, 1);
    locale_t Locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    ASSERT_NE(Locale, static_cast<locale_t>(0)) << GetParam().Name << " cannot be loaded";
    freelocale(Locale);
  }

  TSavedVariable FLocPath{"LOCPATH"};
  TSavedVariable FLcAll{"LC_ALL"};
};

TEST_P(UserLocaleTest, AsciiLettersMatchTheirOtherCaseAndTheLocaleFoldsTheRest) {
  const auto Comparer = platform::UserLocaleComparer();
  TQelSorbentixVars Vars(*Comparer);
  Vars.SetVar("TITLE", "t");
  Vars.SetVar("city", "c");
  for (const auto& [Name, Value] :
       {std::pair{"title", "t"}, {"Title", "t"}, {"CITY", "c"}, {"cItY", "c"}}) {
    std::string Found;
    EXPECT_TRUE(Vars.FindVar(Name, Found)) << Name;
    EXPECT_EQ(Found, Value) << Name;
  }
  for (char Upper = 'A'; Upper <= 'Z'; ++Upper)
    EXPECT_TRUE(Comparer->Same(std::string(1, Upper), std::string(1, Upper - 'A' + 'a')))
        << Upper;
  EXPECT_FALSE(Comparer->Same("I", "j"));
  if (GetParam().Upper) EXPECT_TRUE(Comparer->Same(GetParam().Upper, GetParam().Lower));
}

// In UTF-8 no single byte beyond ASCII is a letter; in ISO-8859-9 0xC7 and 0xE7 are the two
// cases of C-cedilla.
INSTANTIATE_TEST_SUITE_P(Locales, UserLocaleTest,
                         ::testing::Values(TLocaleCase{"tr_TR.UTF-8", nullptr, nullptr},
                                           TLocaleCase{"tr_TR.ISO-8859-9", "\xC7", "\xE7"},
                                           TLocaleCase{"az_AZ.UTF-8", nullptr, nullptr}),
                         [](const auto& Info) {
                           std::string Name = Info.param.Name;
                           for (char& C : Name)
                             if (!std::isalnum(static_cast<unsigned char>(C))) C = '_';
                           return Name;
                         });

}  // namespace
}  // namespace qelsorbx

// Setting a variable when memory runs out at any of its allocations leaves the table as it was.
// This program refuses the allocation it is told to, counting from when it is armed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "AsciiFold.h"
#include "platform/Platform.h"
#include "vars/QelSorbentixVars.h"

namespace {
long GRefused = -1;  // how many allocations go through before the one refused; -1: none
}  // namespace

void* operator new(std::size_t Size) {
  if (GRefused == 0) {
    GRefused = -1;
    throw std::bad_alloc();
  }
  if (GRefused > 0) --GRefused;
  if (void* Memory = std::malloc(Size ? Size : 1)) return Memory;
  throw std::bad_alloc();
}
// The compiler takes these for the library's own operator new's partners and warns of free().
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* Memory) noexcept { std::free(Memory); }
void operator delete(void* Memory, std::size_t) noexcept { std::free(Memory); }
#pragma GCC diagnostic pop

namespace qelsorbx {
namespace {

// The Windows comparer's shape: keys made as strings, names that differ in ASCII case alike.
struct TKeyedComparer final : platform::TNameComparer {
  std::string Key(std::string_view Name) const override {
    std::string Key(Name);
    for (char& C : Key)
      if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
    return Key;
  }
  bool KeysLowerAscii() const override { return true; }
};

// Each allocation of a new name's SetVar, and of a replaced value's, is refused in turn, under
// both kinds of comparer and with names long enough to need memory for their keys.
TEST(SetVarRefusedTest, ARefusedAllocationLeavesTheTableAsItWas) {
  const TKeyedComparer Keyed;
  const platform::TByteFoldComparer Folding(AsciiFold());
  const std::string Long(100, 'N');
  const platform::TNameComparer* const Comparers[] = {&Keyed, &Folding};
  for (const platform::TNameComparer* Comparer : Comparers) {
    for (const std::string& Name : {std::string("short"), Long}) {
      for (const bool Replacing : {false, true}) {
        for (long Refused = 0;; ++Refused) {
          SCOPED_TRACE(testing::Message() << (Comparer == &Keyed ? "keyed " : "folding ")
                                          << Name.size() << " bytes, replacing " << Replacing
                                          << ", allocation " << Refused);
          TQelSorbentixVars Vars(*Comparer);
          Vars.SetVar("x", "1");
          if (Replacing) Vars.SetVar(Name, "old");
          const std::string Value(40, 'v');  // too long for the slot's own copy
          GRefused = Refused;
          bool Raised = false;
          try {
            Vars.SetVar(Name, Value);
          } catch (const std::bad_alloc&) {
            Raised = true;
          }
          GRefused = -1;
          std::string Found;
          if (!Raised) {
            ASSERT_TRUE(Vars.FindVar(Name, Found));
            EXPECT_EQ(Found, Value);
            break;
          }
          EXPECT_EQ(Vars.Count(), Replacing ? 2u : 1u);
          EXPECT_EQ(Vars.FindVar(Name, Found), Replacing);
          if (Replacing) {
            EXPECT_EQ(Found, "old");
          }
          ASSERT_TRUE(Vars.FindVar("X", Found));
          EXPECT_EQ(Found, "1");
        }
      }
    }
  }
}

}  // namespace
}  // namespace qelsorbx

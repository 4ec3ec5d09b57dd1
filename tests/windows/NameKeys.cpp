// The Windows name comparer against CompareStringA itself: two names must have equal keys
// exactly when CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE) calls them equal once their
// ASCII letters are lower case, and the variable table built on those keys must find what a
// first-match scan with that comparison finds.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "vars/QelSorbentixVars.h"

namespace {

using namespace std::string_literals;

// ASCII case variants, trailing and leading spaces, Latin-1 letters of code page 1252 in both
// cases, letters that expand (sharp s, ae), bytes without a character, punctuation with its own
// weight, zero bytes and other characters the comparison may ignore, the empty name, the
// letters of code page 1254 that Turkish pairs with I and i, and double-byte characters of code
// page 932 (full-width letters in both cases, kana whose second byte is 'A' or 'a', a lead byte
// without its trail byte).
const std::vector<std::string> kNames = {
    ""s,       "\0"s,         "\0\0"s,       "Total"s,   "TOTAL"s,   "total"s,   "Tota"s,
    "Total "s, "Total  "s,    " Total"s,     "a\0b"s,    "ab"s,      "a\0"s,     "\0a"s,
    "\xe9t\xe9"s, "\xc9T\xc9"s, "ete"s,      "ETE"s,     "stra\xdf" "e"s, "STRASSE"s, "\xe6"s,
    "AE"s,     "\xff"s,       "\x9f"s,       "y"s,       "\x81"s,    "a\x81"s,   "\x8d"s,
    "-a"s,     "a-"s,         "'a"s,         "\xad"s,    "a\xad"s,   "\x01"s,    "\x7f"s,
    "na\xefve"s, "NA\xcfVE"s,  "naive"s,     "\xe0"s,    "\xc0"s,    "A"s,       "a"s,
    "\x82\x60"s, "\x82\x81"s, "\x82\xa0"s, "\x83\x41"s, "\x83\x61"s, "\xb1"s, "a\x82"s,
    "\x82"s,   "TITLE"s,      "title"s,      "I"s,       "i"s,       "\xdd"s,    "\xfd"s,
};

// The name with each single-byte character A to Z made lower case.
std::string LowerAscii(std::string Name) {
  for (size_t I = 0; I < Name.size(); ++I) {
    if (IsDBCSLeadByte(static_cast<BYTE>(Name[I])))
      ++I;
    else if (Name[I] >= 'A' && Name[I] <= 'Z')
      Name[I] = static_cast<char>(Name[I] + ('a' - 'A'));
  }
  return Name;
}

bool CompareEqual(const std::string& OriginalA, const std::string& OriginalB) {
  const std::string A = LowerAscii(OriginalA), B = LowerAscii(OriginalB);
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, A.data(), static_cast<int>(A.size()),
                        B.data(), static_cast<int>(B.size())) == CSTR_EQUAL;
}

std::string Shown(const std::string& Name) {
  std::string Out = "\"";
  for (const unsigned char C : Name) {
    char Hex[8];
    if (C >= 0x20 && C < 0x7f && C != '"' && C != '\\') {
      Out += static_cast<char>(C);
    } else {
      std::snprintf(Hex, sizeof Hex, "\\x%02x", C);
      Out += Hex;
    }
  }
  return Out + "\"";
}

int Failures = 0;

void Fail(const char* What, const std::string& A, const std::string& B) {
  std::printf("FAIL %s: %s, %s\n", What, Shown(A).c_str(), Shown(B).c_str());
  ++Failures;
}

}  // namespace

int main() {
  const auto Comparer = qelsorbx::platform::UserLocaleComparer();
  std::printf("code page %u, user locale %04lx\n", GetACP(),
              static_cast<unsigned long>(GetUserDefaultLCID()));

  for (const auto& A : kNames)
    for (const auto& B : kNames)
      if (Comparer->Same(A, B) != CompareEqual(A, B))
        Fail(CompareEqual(A, B) ? "CompareStringA equal, keys differ"
                                : "keys equal, CompareStringA differs",
             A, B);

  // What the comparison must say whatever the locale's finer rules; rows with a code page hold
  // only in it.
  const struct {
    std::string A, B;
    bool Same;
    UINT CodePage;
  } kRequired[] = {
      {"Total", "TOTAL", true, 0},      {"Total", "total", true, 0},
      {"Total", "Total ", false, 0},    {"Total ", "Total  ", false, 0},
      {"", "Total", false, 0},          {"Total", "Tota", false, 0},
      {"ab", "a-", false, 0},           {"TITLE", "title", true, 0},
      {"I", "i", true, 0},              {"\xe9t\xe9", "\xc9T\xc9", true, 1252},
      {"\x83\x41", "\x83\x61", false, 932},
  };
  for (const auto& Row : kRequired)
    if ((Row.CodePage == 0 || GetACP() == Row.CodePage) && Comparer->Same(Row.A, Row.B) != Row.Same)
      Fail(Row.Same ? "not equal" : "equal", Row.A, Row.B);

  // The table, filled with every name in turn, against a first-match scan with CompareStringA.
  qelsorbx::TQelSorbentixVars Vars(*Comparer);
  std::vector<std::string> Scanned;
  std::vector<std::string> ScannedValues;
  for (size_t I = 0; I < kNames.size(); ++I) {
    const std::string Value = std::to_string(I);
    Vars.SetVar(kNames[I], Value);
    size_t At = 0;
    while (At < Scanned.size() && !CompareEqual(Scanned[At], kNames[I])) ++At;
    if (At == Scanned.size()) {
      Scanned.push_back(kNames[I]);
      ScannedValues.push_back(Value);
    } else {
      ScannedValues[At] = Value;
    }
  }
  std::vector<std::string> Names, Values;
  for (size_t I = 0; I < Vars.Count(); ++I) {
    Names.emplace_back(Vars.NameAt(I));
    Values.emplace_back(Vars.ValueAt(I));
  }
  if (Names != Scanned || Values != ScannedValues)
    Fail("table differs from a scan", "", "");
  for (const auto& Name : kNames) {
    std::string Value = "none";
    Vars.FindVar(Name, Value);
    size_t At = 0;
    while (At < Scanned.size() && !CompareEqual(Scanned[At], Name)) ++At;
    if (Value != (At < Scanned.size() ? ScannedValues[At] : "none"))
      Fail("FindVar differs from a scan", Name, Value);
  }

  std::printf("%zu names, %zu distinct, %d failures\n", kNames.size(), Scanned.size(), Failures);
  return Failures == 0 ? 0 : 1;
}

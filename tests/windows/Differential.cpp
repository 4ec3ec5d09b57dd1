// The differential test's random cases against the DLL, whose search kernels and name
// comparison are not the Linux build's. The DLL compares names as CompareStringA does, which
// ignores some characters (zero bytes, controls) and weighs hyphens and apostrophes apart; the
// model folds ASCII. The two agree on names of the other printable ASCII characters, so only
// cases whose every field name and variable name is of those are checked; delimiters and plain
// text may hold any byte.
#include <cstdio>
#include <string>

#include "ByteOrderCases.h"
#include "RandomCases.h"

namespace {

using namespace qelsorbx::model;

bool PlainName(const std::string& Name) {
  for (const char C : Name)
    if (C < ' ' || C > '~' || C == '-' || C == '\'') return false;
  return true;
}

// Four times the differential test's seeds: about a fifth of them have plain names only.
constexpr int kSeeds = 4 * kCases;

// Every name the case's merge compares: the table's, and each field's (as a host that knows
// none is asked for them).
bool PlainNames(const ModelInput& In) {
  for (const auto& Var : In.Vars)
    if (!PlainName(Var.first)) return false;
  ModelInput Probe = In;
  Probe.Vars.clear();
  Probe.Host = [](const std::string&) { return std::nullopt; };
  for (const std::string& Field : RunModel(Probe).Asked)
    if (!PlainName(Field)) return false;
  return true;
}

}  // namespace

int main() {
  int Checked = 0, Failures = 0;
  for (int I = 0; I < kSeeds && Failures < 5; ++I) {
    const uint64_t Seed = kFirstSeed + static_cast<uint64_t>(I);
    const TCase Case = TGenerator(Seed).Make();
    if (!PlainNames(Case.Input)) continue;
    ++Checked;
    for (const TRunKind Kind : kRunKinds) {
      const TRecord Got = RunEngine(Case, Kind.Source, Kind.Stand);
      const MergeModelResult Want = Expected(Case, Kind);
      if (Agrees(Got, Want)) continue;
      ++Failures;
      std::printf("FAILED: seed %llu%s: start \"%s\", end \"%s\", template \"%s\"\n  output %s\n"
                  "  model  %s\n",
                  static_cast<unsigned long long>(Seed), RunName(Kind).c_str(),
                  Escaped(Case.Input.StartDelim).c_str(), Escaped(Case.Input.EndDelim).c_str(),
                  Escaped(Case.Input.Template).c_str(), Escaped(Got.Seen.Output).c_str(),
                  Escaped(Want.Output).c_str());
    }
  }
  // Too few checked would mean the filter, not the DLL, passed.
  std::printf("%d of %d cases checked, %d failed\n", Checked, kSeeds, Failures);
  // The byte-order cases' names are all plain.
  const auto Report = [](const std::string& Line) { std::printf("FAILED: %s\n", Line.c_str()); };
  const int NameFailures = CountDisagreements(NameByteOrderCases(), Report);
  const int DelimiterFailures = CountDisagreements(DelimiterByteOrderCases(), Report);
  std::printf("byte order: %d failed of the names, %d of the delimiters\n", NameFailures,
              DelimiterFailures);
  return Failures == 0 && Checked >= kSeeds / 8 && NameFailures == 0 && DelimiterFailures == 0 ? 0 : 1;
}

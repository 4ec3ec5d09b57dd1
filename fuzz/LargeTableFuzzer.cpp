// The differential check with a table of thousands of names, larger than a core's caches, so
// that the merge takes the path it takes for such a table (its index fetched ahead of the
// lookups). The names the template's fields hold are set among generated ones, each once as
// written and, every other one, in upper case as well; the case's own variables come last.
#include <cctype>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "FuzzCase.h"
#include "MergeModel.h"
#include "ModelCheck.h"

namespace {

constexpr size_t kNames = 4200;

// As the model compares names: ASCII letters in either case.
std::string Lower(std::string Name) {
  for (char& C : Name)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  return Name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace qelsorbx;
  fuzz::TFuzzCase Case = fuzz::DecodeCase(Data, Size);

  // The field names, in order, as a host that knows none is asked for them.
  model::ModelInput Probe;
  Probe.Template = Case.Template;
  Probe.StartDelim = Case.StartDelim;
  Probe.EndDelim = Case.EndDelim;
  const std::vector<std::string> Fields = model::RunModel(Probe).Asked;

  std::vector<std::pair<std::string, std::string>> Vars;
  size_t Filler = 0;
  const auto AddFillers = [&](size_t Count) {
    for (; Count > 0; --Count, ++Filler)
      Vars.emplace_back("filler" + std::to_string(Filler), std::to_string(Filler));
  };
  for (size_t I = 0; I < Fields.size() && Vars.size() < kNames; ++I) {
    AddFillers(I % 7);
    Vars.emplace_back(Fields[I], "<" + std::to_string(I) + ">");
    if (I % 2) {
      std::string Upper = Fields[I];
      for (char& C : Upper) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
      Vars.emplace_back(std::move(Upper), "[" + std::to_string(I) + "]");
    }
  }
  if (Vars.size() < kNames) AddFillers(kNames - Vars.size());
  Vars.insert(Vars.end(), Case.Vars.begin(), Case.Vars.end());
  Case.Vars = std::move(Vars);

  // The model scans its table for every name it sets: it is given only the variables a field
  // can find, which are all that decide its result, and the merge all of them.
  std::set<std::string> Wanted;
  for (const std::string& Field : Fields) Wanted.insert(Lower(Field));
  std::vector<std::pair<std::string, std::string>> Found;
  for (const auto& Var : Case.Vars)
    if (Wanted.count(Lower(Var.first))) Found.push_back(Var);
  fuzz::CheckAgainstModel(Case, Found);
  return 0;
}

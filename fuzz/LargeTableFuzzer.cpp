// The differential check with a table of thousands of names, larger than a core's caches, so
// that the merge takes the path it takes for such a table (its index fetched ahead of the
// lookups). The names the template's fields hold are set after thousands of generated ones,
// each once as written and, every other one, in upper case as well; the case's own variables
// come last.
//
// Setting thousands of names would cost each run more than its merge, so the generated filler
// names are set once, and each run sets only the names of its own case on top of what the runs
// before it left. What they left can change no run's result: a run that would find a name a
// run before it set, or a filler it changed, starts again from the fillers alone.
#include <cctype>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "FuzzCase.h"
#include "MergeModel.h"
#include "ModelCheck.h"

namespace {

using TVars = std::vector<std::pair<std::string, std::string>>;

constexpr size_t kFillers = 4200;
// Names the runs may leave behind before the table starts again from the fillers.
constexpr size_t kMostLeft = 50000;

// As the model compares names: ASCII letters in either case.
std::string Lower(std::string Name) {
  for (char& C : Name)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  return Name;
}

// The library's table as the runs leave it.
class TSharedTable {
 public:
  // Sets Vars, in order, on a table that finds what the fillers and Vars alone would for each
  // of Fields (lower case).
  void Load(const TVars& Vars, const std::unordered_set<std::string>& Fields) {
    std::unordered_set<std::string> Setting;
    for (const auto& Var : Vars) Setting.insert(Lower(Var.first));
    bool Fresh = FValues.empty() || FValues.size() + Vars.size() > kFillers + kMostLeft;
    for (const std::string& Field : Fields) {
      if (Fresh) break;
      const auto It = FValues.find(Field);
      const std::string Pristine = FillerValue(Field);
      Fresh = !Setting.count(Field) && It != FValues.end() &&
              (Pristine.empty() || It->second != Pristine);
    }
    if (Fresh) Refill();
    for (const auto& [Name, Value] : Vars) {
      qelsorbx::fuzz::SetVar(Name, Value);
      FValues[Lower(Name)] = Value;
    }
  }

  // The fillers that Fields (lower case) name, with their values, for the model.
  TVars FillersNamed(const std::unordered_set<std::string>& Fields) const {
    TVars Named;
    for (const std::string& Field : Fields)
      if (!FillerValue(Field).empty()) Named.emplace_back(Field, FillerValue(Field));
    return Named;
  }

 private:
  static std::string FillerName(size_t I) { return "filler" + std::to_string(I); }

  // Its value if Name (lower case) is a filler's name, empty otherwise.
  static std::string FillerValue(const std::string& Name) {
    constexpr size_t kPrefix = sizeof "filler" - 1;
    if (Name.size() <= kPrefix || Name.compare(0, kPrefix, "filler") != 0) return {};
    const std::string Number = Name.substr(kPrefix);
    for (const char C : Number)
      if (!std::isdigit(static_cast<unsigned char>(C))) return {};
    if (Number.size() > 1 && Number[0] == '0') return {};
    if (Number.size() > 4 || std::stoul(Number) >= kFillers) return {};
    return Number;
  }

  void Refill() {
    qelsorbx::fuzz::Expect(ClearVarsRT() == msOk, "ClearVarsRT failed");
    FValues.clear();
    for (size_t I = 0; I < kFillers; ++I) {
      const std::string Value = std::to_string(I);
      qelsorbx::fuzz::SetVar(FillerName(I), Value);
      FValues[FillerName(I)] = Value;
    }
  }

  // The value the table finds for each name set since the last refill, by its lower case.
  std::unordered_map<std::string, std::string> FValues;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace qelsorbx;
  static TSharedTable Table;
  const fuzz::TFuzzCase Case = fuzz::DecodeCase(Data, Size);

  // The field names, in order, as a host that knows none is asked for them.
  model::ModelInput Probe;
  Probe.Template = Case.Template;
  Probe.StartDelim = Case.StartDelim;
  Probe.EndDelim = Case.EndDelim;
  const std::vector<std::string> Fields = model::RunModel(Probe).Asked;
  std::unordered_set<std::string> Wanted;
  for (const std::string& Field : Fields) Wanted.insert(Lower(Field));

  TVars Vars;
  for (size_t I = 0; I < Fields.size() && Vars.size() < kFillers; ++I) {
    Vars.emplace_back(Fields[I], "<" + std::to_string(I) + ">");
    if (I % 2) {
      std::string Upper = Fields[I];
      for (char& C : Upper) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
      Vars.emplace_back(std::move(Upper), "[" + std::to_string(I) + "]");
    }
  }
  Vars.insert(Vars.end(), Case.Vars.begin(), Case.Vars.end());
  Table.Load(Vars, Wanted);
  fuzz::LoadAnswer(Case);

  // The model scans its table for every name it sets: it is given only the variables a field
  // can find, which are all that decide its result, and the merge all of them.
  TVars Found = Table.FillersNamed(Wanted);
  for (const auto& Var : Vars)
    if (Wanted.count(Lower(Var.first))) Found.push_back(Var);
  fuzz::CheckMergeAgainstModel(Case, Found);
  return 0;
}

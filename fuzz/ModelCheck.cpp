/*
 * Runs one case through MergeRT with a host that records what it is told, then through the model,
 * and compares the two records once the merge itself has succeeded.
 */
#include "ModelCheck.h"

#include <string>

#include "MergeModel.h"

namespace qelsorbx::fuzz {

void CheckMergeAgainstModel(const TFuzzCase& Case,
                            const std::vector<std::pair<std::string, std::string>>& ModelVars) {
  TFuzzHost Host;
  Host.Mode = Case.Host;
  const TMergeStatus Status = MergeRT(
      srcText, dstMemory, Case.StartDelim.data(), static_cast<int32_t>(Case.StartDelim.size()),
      Case.EndDelim.data(), static_cast<int32_t>(Case.EndDelim.size()), Case.Template.data(),
      static_cast<int32_t>(Case.Template.size()), nullptr, 0, nullptr, 0, nullptr, nullptr,
      reinterpret_cast<TMergeContext>(&Host), TFuzzHost::OnProgress, TFuzzHost::OnLookup,
      TFuzzHost::OnResult);
  // An empty result is delivered too, so the count must be 1 even then.
  Expect(Status == msOk, "the merge failed");
  Expect(Host.Results == 1, "OnResult was not called exactly once");

  // An unanswered name takes the latest answer, so the model needs the starting one; its lookups
  // are numbered from 0 by a counter of its own.
  model::ModelInput Input;
  Input.Template = Case.Template;
  Input.StartDelim = Case.StartDelim;
  Input.EndDelim = Case.EndDelim;
  Input.Vars = ModelVars;
  Input.Answer = Case.InitialAnswer;
  unsigned Calls = 0;
  Input.Host = [&](const std::string& Name) { return AnswerOf(Case.Host, Calls++, Name); };
  const model::MergeModelResult Model = model::RunModel(Input);

  Expect(Host.Result == Model.Output, "output bytes differ from the model");
  Expect(Host.Progress == Model.Progress, "progress values differ from the model");
  Expect(Host.Names == Model.Asked, "names asked differ from the model");
}

}  // namespace qelsorbx::fuzz

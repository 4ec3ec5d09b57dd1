// The engine, through MergeRT into memory, against the plain model of the test tree: the output
// bytes, the progress values and the names asked must be the same for every case.
#include <string>

#include "FuzzCase.h"
#include "MergeModel.h"

using namespace qelsorbx::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const TFuzzCase Case = DecodeCase(Data, Size);

  LoadTable(Case);
  TFuzzHost Host;
  Host.Mode = Case.Host;
  const TMergeStatus Status = MergeRT(
      srcText, dstMemory, Case.StartDelim.data(), static_cast<int32_t>(Case.StartDelim.size()),
      Case.EndDelim.data(), static_cast<int32_t>(Case.EndDelim.size()), Case.Template.data(),
      static_cast<int32_t>(Case.Template.size()), nullptr, 0, nullptr, 0, nullptr, nullptr,
      reinterpret_cast<TMergeContext>(&Host), TFuzzHost::OnProgress, TFuzzHost::OnLookup,
      TFuzzHost::OnResult);
  Expect(Status == msOk, "the merge failed");
  Expect(Host.Results == 1, "OnResult was not called exactly once");

  qelsorbx::model::ModelInput Input;
  Input.Template = Case.Template;
  Input.StartDelim = Case.StartDelim;
  Input.EndDelim = Case.EndDelim;
  Input.Vars = Case.Vars;
  Input.Answer = Case.InitialAnswer;
  unsigned Calls = 0;
  Input.Host = [&](const std::string& Name) { return AnswerOf(Case.Host, Calls++, Name); };
  const qelsorbx::model::MergeModelResult Model = qelsorbx::model::RunModel(Input);

  Expect(Host.Result == Model.Output, "output bytes differ from the model");
  Expect(Host.Progress == Model.Progress, "progress values differ from the model");
  Expect(Host.Names == Model.Asked, "names asked differ from the model");
  return 0;
}

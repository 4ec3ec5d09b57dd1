// The same case merged from text, a file and a host stream into memory, a file and a host
// stream must give the same bytes, progress and lookups; a host input stream whose Read comes
// back short fails the merge with msStreamRead and nothing else.
#include <string>

#include "FaultFiles.h"
#include "FuzzCase.h"

using namespace qelsorbx::fuzz;
using qelsorbx::faults::ReadFile;
using qelsorbx::faults::TScratch;
using qelsorbx::faults::WriteFile;

namespace {

const TScratch& Scratch() {
  static const TScratch Instance;
  return Instance;
}

struct TPaths {
  std::string Input = Scratch().Path("input.txt");
  std::string Output = Scratch().Path("output.txt");
};

const TPaths& Paths() {
  static const TPaths Instance;
  return Instance;
}

struct TRun {
  TMergeStatus Status = msOk;
  std::string Message;
  TFuzzHost Host;
};

// Bytes a host input stream holds before its position: they are not part of the template.
std::string PrefixOf(const TFuzzCase& Case) { return Case.StartDelim + "before" + Case.EndDelim; }

constexpr char kOldOutput[] = "old";

TRun Merge(const TFuzzCase& Case, TMergeSourceKind Source, TMergeTargetKind Target,
           TFuzzStream& In, TFuzzStream& Out) {
  LoadAnswer(Case);
  TRun Run;
  Run.Host.Mode = Case.Host;
  TMergeStream InStream = In.Interface();
  TMergeStream OutStream = Out.Interface();
  const std::string& Input = Paths().Input;
  const std::string& Output = Paths().Output;
  Run.Status =
      MergeRT(Source, Target, Case.StartDelim.data(), static_cast<int32_t>(Case.StartDelim.size()),
              Case.EndDelim.data(), static_cast<int32_t>(Case.EndDelim.size()),
              Case.Template.data(), static_cast<int32_t>(Case.Template.size()), Input.data(),
              static_cast<int32_t>(Input.size()), Output.data(),
              static_cast<int32_t>(Output.size()), &InStream, &OutStream,
              reinterpret_cast<TMergeContext>(&Run.Host), TFuzzHost::OnProgress,
              TFuzzHost::OnLookup, TFuzzHost::OnResult);
  const char* Message = nullptr;
  int32_t Length = 0;
  Expect(LastErrorRT(&Message, &Length) == Run.Status, "LastErrorRT tells another status");
  Run.Message.assign(Message, static_cast<size_t>(Length));
  return Run;
}

void CheckSame(const TRun& Run, const TRun& Reference, const std::string& Output) {
  Expect(Run.Status == msOk, "a merge failed");
  Expect(Output == Reference.Host.Result, "output bytes differ between endpoints");
  Expect(Run.Host.Progress == Reference.Host.Progress, "progress differs between endpoints");
  Expect(Run.Host.Names == Reference.Host.Names, "names asked differ between endpoints");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const TFuzzCase Case = DecodeCase(Data, Size);
  // The merges only read the table; each starts from the case's answer.
  LoadTable(Case);
  const std::string Prefix = PrefixOf(Case);
  const std::string Streamed = Prefix + Case.Template;
  WriteFile(Paths().Input, Case.Template);

  TRun Reference;
  for (const TMergeSourceKind Source : {srcText, srcFile, srcStream}) {
    for (const TMergeTargetKind Target : {dstMemory, dstFile, dstStream}) {
      // Only what the merge uses is made: the streams are copies of the template, and the
      // output file is rewritten.
      TFuzzStream In(Source == srcStream ? Streamed : std::string(),
                     static_cast<int64_t>(Prefix.size()));
      TFuzzStream Out(kOldOutput, sizeof kOldOutput - 1);
      if (Target == dstFile)
        WriteFile(Paths().Output, "an earlier, longer content of the output file");
      TRun Run = Merge(Case, Source, Target, In, Out);
      Expect(Run.Host.Results == (Target == dstMemory ? 1u : 0u),
             "OnResult is not called exactly once for memory output, or called for another");
      if (Source == srcText && Target == dstMemory) {
        Expect(Run.Status == msOk, "the merge from text into memory failed");
        Reference = Run;
      }
      std::string Output = Run.Host.Result;
      if (Target == dstFile) Output = ReadFile(Paths().Output);
      if (Target == dstStream) {
        Expect(Out.Bytes.Content.compare(0, sizeof kOldOutput - 1, kOldOutput) == 0,
               "the bytes before the output stream's position changed");
        Expect(Out.Bytes.Position == static_cast<int64_t>(Out.Bytes.Content.size()),
               "the output stream does not stand after the last byte written");
        Output = Out.Bytes.Content.substr(sizeof kOldOutput - 1);
      }
      if (Source == srcStream)
        Expect(In.Bytes.Position == static_cast<int64_t>(In.Bytes.Content.size()),
               "the input stream does not stand at its end");
      CheckSame(Run, Reference, Output);
    }
  }

  TFuzzStream In(Streamed, static_cast<int64_t>(Prefix.size()));
  In.ShortReadCall = Case.ShortReadCall % 4;
  In.ShortReadKeep = Case.ShortReadKeep;
  TFuzzStream Out;
  const TRun Short = Merge(Case, srcStream, dstMemory, In, Out);
  if (In.ShortReadMade) {
    Expect(Short.Status == msStreamRead && Short.Message == "Stream read error",
           "a short read of the input stream did not fail with msStreamRead");
    Expect(Short.Host.Results == 0, "a merge that failed handed over a result");
  } else {
    CheckSame(Short, Reference, Short.Host.Result);
  }
  return 0;
}

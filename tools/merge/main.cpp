// qelsorbx-merge: merges values into text templates from a shell, through the library's C
// interface only.
#include <unistd.h>

#include <cstdio>
#include <new>

#include "Batch.h"
#include "Interrupt.h"
#include "Merge.h"
#include "Options.h"
#include "OutputFile.h"
#include "Progress.h"
#include "ToolError.h"

namespace qxtool {
namespace {

TTemplate OpenTemplate(const std::string& Name) {
  if (Name == "-") return StandardInputTemplate();
  return TTemplate{Name};
}

void PrintFields(const std::vector<std::string>& Fields) {
  for (const std::string& Field : Fields) {
    std::fwrite(Field.data(), 1, Field.size(), stdout);
    std::fputc('\n', stdout);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    throw TToolError(exOutput, "cannot write standard output: " + ErrnoText(errno));
}

void MergeOne(const TOptions& Options, const TTemplate& Template) {
  SetVariables(Options.Sources, nullptr, nullptr);
  TOutputFile Output(Options.Output);
  TProgressBar Bar(Options.Progress, isatty(Output.Fd()) != 0, Template.Name, TProgressUnit::Bytes);
  const int64_t Size = TemplateSize(Template);
  Bar.Start(Size);
  MergeTemplate(Template, Options.Settings, Output.Fd(), Output.Name(),
                [&](int32_t Percent) { Bar.UpdatePercent(Percent); });
  ThrowIfInterrupted();
  Output.Commit();
  Bar.Finish();
}

int Run(int Argc, char** Argv) {
  const auto Options = ParseOptions(Argc, Argv);
  if (!Options) return exOk;
  const TTemplate Template = OpenTemplate(Options->Template);
  if (Options->ListFields)
    PrintFields(ListFields(Template, Options->Settings));
  else if (!Options->DataFile.empty())
    RunBatch(*Options, Template);
  else
    MergeOne(*Options, Template);
  return exOk;
}

void Report(const char* Message) {
  std::fflush(stdout);
  std::fprintf(stderr, "qelsorbx-merge: %s\n", OneLine(Message).c_str());
}

}  // namespace
}  // namespace qxtool

int main(int Argc, char** Argv) {
  using namespace qxtool;
  InstallInterruptHandlers();
  try {
    return Run(Argc, Argv);
  } catch (const TToolError& Failure) {
    Report(Failure.what());
    return Failure.Status();
  } catch (const std::bad_alloc&) {
    Report("out of memory");
    return exMemory;
  } catch (const std::exception& Failure) {
    Report(Failure.what());
    return exInternal;
  }
}

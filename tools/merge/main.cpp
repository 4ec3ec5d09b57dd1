// qelsorbx-merge: merges values into text templates from a shell, through the library's C
// interface only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "Batch.h"
#include "FieldScan.h"
#include "Interrupt.h"
#include "Merge.h"
#include "Options.h"
#include "OutputFile.h"
#include "Progress.h"
#include "System.h"
#include "ToolError.h"
#include "Variables.h"

namespace qxtool {
namespace {

// A closed standard descriptor is taken by /dev/null opened the wrong way round, so that no file
// the tool opens lands on it and using it fails with a message instead.
void HoldStandardDescriptors() {
  for (const int Fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (IsOpenDescriptor(Fd)) continue;
    const int Held = open("/dev/null", Fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (Held >= 0 && Held != Fd) close(Held);
  }
}

void PrintFields(const std::vector<std::string>& Fields) {
  for (const std::string& Field : Fields) {
    std::fwrite(Field.data(), 1, Field.size(), stdout);
    std::fputc('\n', stdout);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) throw WriteFailure("standard output", errno);
}

void MergeOne(const TOptions& Options, const TTemplate& Template) {
  SetVariables(Options.Sources, nullptr, nullptr);
  RefuseOutputOntoData(Options.Output, {}, Options.Sources);
  TOutputFile Output(Options.Output);
  const int64_t Size = TemplateSize(Template);
  // A stream's size is known only at its end: its bar counts the bytes read instead.
  TProgressBar Bar(Options.Progress, isatty(Output.Fd()) != 0, Template.Name, TProgressUnit::Bytes);
  Bar.Start(Size);
  MergeTemplate(
      Template, Options.Settings, Output.Fd(), Output.Name(),
      [&](int32_t Percent) {
        if (Size >= 0) Bar.UpdatePercent(Percent);
      },
      [&](int64_t Read) { Bar.Update(Read); });
  ThrowIfInterrupted();
  Output.Commit();
  Bar.Finish();
}

int CheckOne(const TOptions& Options, const TTemplate& Template) {
  SetVariables(Options.Sources, nullptr, nullptr);
  const TMergeSettings& Settings = Options.Settings;
  const std::vector<std::string> Missing = MissingFields(Template, Settings);
  // A name that looks like a typo is told as that, not once more as a missing name.
  const bool Typos = ReviewFields(Template, Settings, true);
  bool Unset = false;
  for (const std::string& Field : Missing) {
    if (Typos && !Suspicion(FactsOf(Field, Settings.StartDelim, Settings.Trim), Settings.StartDelim).empty()) continue;
    ReportError(NoValueMessage(Template, Settings, Field));
    Unset = true;
  }
  return Typos || Unset ? exMissingField : exOk;
}

int Run(int Argc, char** Argv) {
  const auto Options = ParseOptions(Argc, Argv);
  if (!Options) return exOk;
  if (Options->Quiet) SilenceWarnings();
  const TTemplate Template = OpenTemplate(Options->Template, !Options->DataFile.empty());
  if (Options->ListFields) {
    PrintFields(ListFields(Template, Options->Settings));
    return exOk;
  }
  if (!Options->DataFile.empty()) return RunBatch(*Options, Template);
  if (Options->Check) return CheckOne(*Options, Template);
  MergeOne(*Options, Template);
  return exOk;
}

void Report(const char* Message) {
  if (*Message) ReportError(Message);
}

}  // namespace
}  // namespace qxtool

int main(int Argc, char** Argv) {
  using namespace qxtool;
  HoldStandardDescriptors();
  InstallInterruptHandlers();
  try {
    return Run(Argc, Argv);
  } catch (const TToolError& Failure) {
    Report(Failure.what());
    return Failure.Status();
  } catch (const std::bad_alloc&) {
    Report("out of memory");
    return exMemory;
  } catch (const std::length_error&) {
    // A string or table asked for more than it can hold: memory, for the user.
    Report("out of memory");
    return exMemory;
  } catch (const std::exception& Failure) {
    Report(Failure.what());
    return exInternal;
  }
}

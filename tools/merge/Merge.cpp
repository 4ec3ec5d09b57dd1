#include "Merge.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "FieldWatch.h"
#include "Interrupt.h"
#include "System.h"
#include "ToolError.h"
#include "qelsorbx.h"

namespace qxtool {
namespace {

int32_t Length(const std::string& S) { return static_cast<int32_t>(S.size()); }

constexpr char kOutOfMemory[] = "out of memory";

constexpr int32_t kRepeatsPerRedraw = 256;

// What one MergeRT call shares with its callbacks (the context value). A callback that fails
// records why, for the tool's message and exit status, and stops the merge with AbortMergeRT.
struct TJob {
  const TMergeSettings& Settings;
  const std::string& TemplateName;
  std::function<void(int32_t)> OnPercent;
  std::vector<std::string>* Fields = nullptr;  // set when only the unknown names are wanted
  std::optional<TToolError> Failure;
  int32_t LastPercent = -1;  // as the bar last heard it
  int32_t Repeats = 0;       // reports of it since

  void Fail(int Status, const std::string& Message) {
    if (!Failure) Failure.emplace(Status, Message);
    AbortMergeRT(Message.data(), Length(Message));
  }

  // Runs a callback's work: nothing may be thrown back into the library, and memory running out
  // on the way is reported as such.
  template <typename TWork>
  auto Guarded(TWork Work, decltype(Work()) OnFailure) noexcept -> decltype(Work()) {
    try {
      return Work();
    } catch (const std::bad_alloc&) {
      FailNoThrow(exMemory, kOutOfMemory);
    } catch (const std::length_error&) {
      FailNoThrow(exMemory, kOutOfMemory);
    } catch (const std::exception& Other) {
      FailNoThrow(exInternal, Other.what());
    }
    return OnFailure;
  }

  void FailNoThrow(int Status, const char* Message) noexcept {
    try {
      if (!Failure) Failure.emplace(Status, Message);
    } catch (...) {
      // Without room for the message the merge still stops; the tool reports memory.
    }
    AbortMergeRT(Message, static_cast<int32_t>(std::strlen(Message)));
  }

  // Asked before every field: the flag's read is in line, the rare stop a call of its own, so
  // that the usual answer sets up no frame.
  bool Interrupted() {
    if (const int Signal = InterruptSignal()) [[unlikely]]
      return Stop(Signal);
    return false;
  }

  [[gnu::noinline, gnu::cold]] bool Stop(int Signal) {
    Fail(128 + Signal, StoppedBy(Signal));
    return true;
  }
};

// A piped template's field may stand open this long before the merge is stopped: the library
// holds all of it in memory (docs/TOOL.md).
constexpr int64_t kLongestPipedField = int64_t{64} << 20;

struct TInput {
  TJob& Job;
  int Fd;
  int64_t Position;
  bool Sequential;  // read on from where the descriptor stands, never sought
  TFieldWatch Watch;  // of a sequential input
};

struct TOutput {
  TJob& Job;
  int Fd;  // -1 discards
  const std::string& Name;
};

int32_t ReadInputNow(TInput& In, void* Buffer, int32_t Count) {
  int32_t Total = 0;
  while (Total < Count) {
    char* Into = static_cast<char*>(Buffer) + Total;
    const auto Want = static_cast<size_t>(Count - Total);
    const ssize_t N = In.Sequential ? read(In.Fd, Into, Want) : ReadAt(In.Fd, Into, Want, In.Position);
    if (N == 0) break;
    if (N < 0) {
      const int Error = errno;
      if (Error == EINTR && !In.Job.Interrupted()) continue;
      if (Error != EINTR)
        In.Job.Fail(exInput, FileFailure(In.Job.TemplateName, "read", Error));
      return -1;
    }
    if (In.Sequential && !In.Watch.See({Into, static_cast<size_t>(N)})) {
      In.Job.Fail(exInput, In.Job.TemplateName + ": the field at byte " + std::to_string(In.Watch.OpenedAt() + 1) +
                               " has no end delimiter within " + std::to_string(kLongestPipedField >> 20) +
                               " MiB, and a piped template's open field is held in memory");
      return -1;
    }
    Total += static_cast<int32_t>(N);
    In.Position += N;
  }
  return Total;
}

int32_t QX_CALL ReadInput(void* Self, void* Buffer, int32_t Count) {
  auto& In = *static_cast<TInput*>(Self);
  return In.Job.Guarded([&] { return ReadInputNow(In, Buffer, Count); }, -1);
}

int64_t QX_CALL SeekInput(void* Self, int64_t Offset, int32_t Origin) {
  auto& In = *static_cast<TInput*>(Self);
  int64_t Base = 0;
  if (Origin == 1) {
    Base = In.Position;
  } else if (Origin == 2) {
    struct stat Status;
    if (fstat(In.Fd, &Status) != 0) return -1;
    Base = Status.st_size;
  }
  if (Base + Offset < 0) return -1;
  return In.Position = Base + Offset;
}

int32_t WriteOutputNow(TOutput& Out, const void* Buffer, int32_t Count) {
  if (Out.Job.Interrupted()) return -1;
  int32_t Total = 0;
  while (Out.Fd >= 0 && Total < Count) {
    const ssize_t N = write(Out.Fd, static_cast<const char*>(Buffer) + Total,
                            static_cast<size_t>(Count - Total));
    if (N < 0) {
      const int Error = errno;
      if (Error == EINTR && !Out.Job.Interrupted()) continue;
      if (Error != EINTR) {
        const TToolError Failure = WriteFailure(Out.Name, Error);
        Out.Job.Fail(Failure.Status(), Failure.what());
      }
      return -1;
    }
    Total += static_cast<int32_t>(N);
  }
  return Count;
}

int32_t QX_CALL WriteOutput(void* Self, const void* Buffer, int32_t Count) {
  auto& Out = *static_cast<TOutput*>(Self);
  return Out.Job.Guarded([&] { return WriteOutputNow(Out, Buffer, Count); }, -1);
}

void Progress(TJob& Job, int32_t Percent) {
  if (Job.Interrupted()) return;
  // The library reports before every field: the bar hears each new percent, and every so often
  // the same one, so that its rate and time left move on in a slow stretch.
  if (Percent == Job.LastPercent && ++Job.Repeats < kRepeatsPerRedraw) return;
  Job.LastPercent = Percent;
  Job.Repeats = 0;
  if (Job.OnPercent) Job.OnPercent(Percent);
}

void QX_CALL OnProgress(TMergeContext Context, int32_t Percent) {
  auto& Job = *reinterpret_cast<TJob*>(Context);
  Job.Guarded([&] { return Progress(Job, Percent), true; }, false);
}

void Answer(std::string_view Value) {
  LookupAnswerRT(Value.data(), static_cast<int32_t>(Value.size()));
}

void Lookup(TJob& Job, const char* Name, int32_t NameLen) {
  if (Job.Interrupted()) return;
  const std::string_view Field(Name, static_cast<size_t>(NameLen));
  if (Job.Fields) {
    Job.Fields->emplace_back(Field);
    // Set, the name is no longer asked for, in any letter case: the library decides sameness.
    SetVarsRT(Name, NameLen, nullptr, 0);
    return Answer({});
  }
  switch (Job.Settings.Missing) {
    case TMissing::Empty:
      return Answer({});
    case TMissing::Keep:
      return Answer(Job.Settings.StartDelim + std::string(Field) + Job.Settings.EndDelim);
    case TMissing::Error:
      return Job.Fail(exMissingField, "no value for field \"" + Shortened(Field) + "\" in " +
                                          Job.TemplateName);
  }
}

void QX_CALL OnLookup(TMergeContext Context, const char* Name, int32_t NameLen) {
  auto& Job = *reinterpret_cast<TJob*>(Context);
  Job.Guarded([&] { return Lookup(Job, Name, NameLen), true; }, false);
}

void RunMerge(const TTemplate& Template, TJob& Job, TOutput& Output) {
  const bool Sequential = Template.Kind == TTemplateKind::Pipe;
  TInput Input{Job, Template.Fd, Template.Offset, Sequential,
               TFieldWatch(Job.Settings.StartDelim, Job.Settings.EndDelim, kLongestPipedField)};
  // Without Seek the library reads the input once, from start to end.
  TMergeStream Source{&Input, ReadInput, nullptr, Sequential ? nullptr : SeekInput};
  // The library never seeks an output: it writes it once, in order.
  TMergeStream Target{&Output, nullptr, WriteOutput, nullptr};
  const bool FromFile = Template.Kind == TTemplateKind::File;
  const bool FromText = Template.Kind == TTemplateKind::Memory;
  const TMergeSettings& S = Job.Settings;
  const TMergeStatus Status = MergeRT(
      FromFile ? srcFile : FromText ? srcText : srcStream, dstStream, S.StartDelim.data(),
      Length(S.StartDelim), S.EndDelim.data(), Length(S.EndDelim), Template.Text.data(),
      Length(Template.Text), Template.Name.data(), FromFile ? Length(Template.Name) : 0, nullptr, 0,
      FromFile || FromText ? nullptr : &Source, &Target, reinterpret_cast<TMergeContext>(&Job),
      OnProgress, OnLookup, nullptr);
  if (Status == msOk) return;
  if (Job.Failure) throw *Job.Failure;
  const char* Text = nullptr;
  int32_t TextLength = 0;
  LastErrorRT(&Text, &TextLength);
  const std::string Message(Text, static_cast<size_t>(TextLength));
  switch (Status) {
    // The tool opened the template a moment ago: it went away, or another merge holds it.
    case msMissingFile:
      throw TToolError(exInput, FileFailure(Template.Name, "open", ENOENT));
    case msFileOpen:
      throw TemplateLocked(Template.Name);
    case msStreamRead:
      throw TToolError(exInput, Template.Name + ": " + Message);
    case msFileCreate:
    case msStreamWrite:
      throw TToolError(exOutput, Output.Name + ": " + Message);
    case msOutOfMemory:
      throw TToolError(exMemory, Message);
    default:
      throw TToolError(exInternal, Message);
  }
}

}  // namespace

void MergeTemplate(const TTemplate& Template, const TMergeSettings& Settings, int OutputFd,
                   const std::string& OutputName, const std::function<void(int32_t)>& OnPercent) {
  TJob Job{Settings, Template.Name, OnPercent, nullptr, std::nullopt};
  TOutput Output{Job, OutputFd, OutputName};
  RunMerge(Template, Job, Output);
}

std::vector<std::string> MissingFields(const TTemplate& Template, const TMergeSettings& Settings) {
  std::vector<std::string> Fields;
  const std::string Discarded = "no output";
  TJob Job{Settings, Template.Name, nullptr, &Fields, std::nullopt};
  TOutput Output{Job, -1, Discarded};
  RunMerge(Template, Job, Output);
  return Fields;
}

std::vector<std::string> ListFields(const TTemplate& Template, const TMergeSettings& Settings) {
  ClearVarsRT();
  std::vector<std::string> Fields = MissingFields(Template, Settings);
  ClearVarsRT();
  return Fields;
}

}  // namespace qxtool

#include "Merge.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "FieldScan.h"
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
  TFieldScanner* Inline = nullptr;  // reads a pipe's fields as the library reads it
  bool Suspicious = false;          // a name looked like a typo
  std::optional<std::string> Missing = {};  // the name without a value that stopped the merge
  int64_t Progressed = 0;              // the library's progress reports
  std::function<void(int64_t)> OnRead = {};  // hears the bytes of a pipe read so far
  int64_t Read = 0;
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
    const auto Want = static_cast<unsigned>(Count - Total);
    const ssize_t N = In.Sequential ? read(In.Fd, Into, Want) : ReadAt(In.Fd, Into, Want, In.Position);
    if (N == 0) break;
    if (N < 0) {
      const int Error = errno;
      if (Error == EINTR && !In.Job.Interrupted()) continue;
      if (Error != EINTR)
        In.Job.Fail(exInput, FileFailure(In.Job.TemplateName, "read", Error));
      return -1;
    }
    if (In.Job.Inline) {
      In.Job.Inline->Feed({Into, static_cast<size_t>(N)});
      if (In.Job.Inline->OpenBytes() > kLongestPipedField) {
        const TPlace& At = In.Job.Inline->OpenPlace();
        In.Job.Fail(exInput, In.Job.TemplateName + ":" + std::to_string(At.Line) + ":" + std::to_string(At.Column) +
                                 ": the field has no end delimiter within " + std::to_string(kLongestPipedField >> 20) +
                                 " MiB, and a piped template's open field is held in memory");
        return -1;
      }
    }
    if (In.Sequential && In.Job.OnRead) In.Job.OnRead(In.Job.Read += N);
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
  ++Job.Progressed;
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

// A merge of one field, the only way the C interface gives a variable's value to the host.
struct TTableRead {
  bool Missing = false;
  std::string Value;
  std::optional<TToolError> Failure;
};

void QX_CALL TableLookup(TMergeContext Context, const char*, int32_t) {
  reinterpret_cast<TTableRead*>(Context)->Missing = true;
  LookupAnswerRT(nullptr, 0);
}

void QX_CALL TableResult(TMergeContext Context, const char* Data, int32_t DataLen) {
  auto& Read = *reinterpret_cast<TTableRead*>(Context);
  try {
    Read.Value.assign(Data, static_cast<size_t>(DataLen));
  } catch (const std::exception&) {
    Read.Failure.emplace(exMemory, kOutOfMemory);
  }
}

// The table's value of Name, or nothing when it lacks the name.
std::optional<std::string> TableValue(std::string_view Name) {
  // Delimiters that no part of Name can cut short: a run of a byte that does not end Name,
  // longer than any run of it inside.
  const char Mark = !Name.empty() && Name.back() == '\x02' ? '\x03' : '\x02';
  size_t Run = 0, Longest = 0;
  for (const char C : Name) Longest = std::max(Longest, Run = C == Mark ? Run + 1 : 0);
  const std::string Delimiter(Longest + 1, Mark);
  const std::string Text = Delimiter + std::string(Name) + Delimiter;
  TTableRead Read;
  const TMergeStatus Status =
      MergeRT(srcText, dstMemory, Delimiter.data(), Length(Delimiter), Delimiter.data(), Length(Delimiter),
              Text.data(), Length(Text), nullptr, 0, nullptr, 0, nullptr, nullptr,
              reinterpret_cast<TMergeContext>(&Read), nullptr, TableLookup, TableResult);
  if (Read.Failure) throw *Read.Failure;
  if (Status != msOk) throw TToolError(Status == msOutOfMemory ? exMemory : exInternal, kOutOfMemory);
  if (Read.Missing) return std::nullopt;
  return std::move(Read.Value);
}

void Lookup(TJob& Job, const char* Name, int32_t NameLen) {
  if (Job.Interrupted()) return;
  const std::string_view Field(Name, static_cast<size_t>(NameLen));
  const TMergeSettings& S = Job.Settings;
  if (!Job.Suspicious && !Suspicion(FactsOf(Field, S.StartDelim, S.Trim), S.StartDelim).empty()) Job.Suspicious = true;
  const std::string_view Wanted = S.Trim ? TrimmedName(Field) : Field;
  if (Wanted.size() != Field.size()) {
    if (const std::optional<std::string> Value = TableValue(Wanted)) {
      // Its other spellings are not asked for again.
      if (Job.Fields) SetVarsRT(Name, NameLen, nullptr, 0);
      return Answer(*Value);
    }
  }
  if (Job.Fields) {
    Job.Fields->emplace_back(Field);
    // Set, the name is no longer asked for, in any letter case: the library decides sameness.
    SetVarsRT(Name, NameLen, nullptr, 0);
    if (Wanted.size() != Field.size()) SetVarsRT(Wanted.data(), static_cast<int32_t>(Wanted.size()), nullptr, 0);
    return Answer({});
  }
  switch (S.Missing) {
    case TMissing::Empty:
      return Answer({});
    case TMissing::Keep:
      return Answer(S.StartDelim + std::string(Field) + S.EndDelim);
    case TMissing::Error:
      Job.Missing = std::string(Field);
      return Job.Fail(exMissingField, "no value for field");
  }
}

void QX_CALL OnLookup(TMergeContext Context, const char* Name, int32_t NameLen) {
  auto& Job = *reinterpret_cast<TJob*>(Context);
  Job.Guarded([&] { return Lookup(Job, Name, NameLen), true; }, false);
}

void RunMergeOnce(const TTemplate& Template, TJob& Job, TOutput& Output);

// A pipe can be read once: its fields are read as the library reads it, and kept; a field that
// stands open too long is stopped there.
void RunMerge(const TTemplate& Template, TJob& Job, TOutput& Output) {
  if (Template.Kind != TTemplateKind::Pipe) return RunMergeOnce(Template, Job, Output);
  TFieldScanner Inline(Job.Settings.StartDelim, Job.Settings.EndDelim, Job.Settings.Trim);
  Job.Inline = &Inline;
  const auto Keep = [&] {
    Job.Inline = nullptr;
    Inline.Finish();
    Template.Fields = std::make_shared<const TFieldMap>(Inline.Map());
  };
  try {
    RunMergeOnce(Template, Job, Output);
  } catch (const TToolError&) {
    Keep();
    throw;
  }
  Keep();
}

void RunMergeOnce(const TTemplate& Template, TJob& Job, TOutput& Output) {
  const bool Sequential = Template.Kind == TTemplateKind::Pipe;
  TInput Input{Job, Template.Fd, Template.Offset, Sequential};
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

const TFieldMap& FieldsOf(const TTemplate& Template, const TMergeSettings& Settings) {
  if (Template.Fields) return *Template.Fields;
  TFieldScanner Scanner(Settings.StartDelim, Settings.EndDelim, Settings.Trim);
  if (Template.Kind == TTemplateKind::Memory) {
    Scanner.Feed(Template.Text);
  } else if (Template.Kind != TTemplateKind::Pipe) {
    // Read as far as it can be: what it says is only where fields stand.
    const bool Named = Template.Kind == TTemplateKind::File;
    const int Fd = Named ? OpenForReading(Template.Name) : Template.Fd;
    std::string Buffer(1 << 16, '\0');
    for (int64_t At = Template.Offset; Fd >= 0 && !InterruptSignal();) {
      const ssize_t N = ReadAt(Fd, Buffer.data(), Buffer.size(), At);
      if (N <= 0 && !(N < 0 && errno == EINTR)) break;
      if (N < 0) continue;
      Scanner.Feed({Buffer.data(), static_cast<size_t>(N)});
      At += N;
    }
    if (Named && Fd >= 0) close(Fd);
  }
  Scanner.Finish();
  Template.Fields = std::make_shared<const TFieldMap>(Scanner.Map());
  return *Template.Fields;
}

std::string NoValueMessage(const TTemplate& Template, const TMergeSettings& Settings, std::string_view Name) {
  std::string Where = Template.Name;
  if (const std::optional<TPlace> At = FieldsOf(Template, Settings).PlaceOf(Name))
    Where.append(":").append(std::to_string(At->Line)).append(":").append(std::to_string(At->Column));
  return Where + ": no value for field \"" + Shortened(Settings.Trim ? TrimmedName(Name) : Name) + "\"";
}

bool ReviewFields(const TTemplate& Template, const TMergeSettings& Settings, bool Strict) {
  const TFieldMap& Map = FieldsOf(Template, Settings);
  const std::string Kind = Strict ? ": error: " : ": warning: ";
  const auto Tell = Strict ? ReportError : ReportWarning;
  const auto Place = [&](const TPlace& At) {
    return Template.Name + ":" + std::to_string(At.Line) + ":" + std::to_string(At.Column);
  };
  for (const TFieldFacts& Field : Map.Suspicious) Tell(Place(Field.At) + Kind + Suspicion(Field, Settings.StartDelim));
  if (Map.SuspiciousCount > Map.Suspicious.size())
    Tell(Template.Name + Kind + std::to_string(Map.SuspiciousCount - Map.Suspicious.size()) +
         " more field names like these");
  if (Map.Fields == 0 && Map.Foreign) {
    const TForeignField& Other = *Map.Foreign;
    Tell(Place(Other.At) + Kind + "no field with the delimiters \"" + Shortened(Settings.StartDelim, 20) +
         "\" and \"" + Shortened(Settings.EndDelim, 20) + "\", but \"" + Other.Text +
         "\" looks like one: try --start '" + Other.Start + "' --end '" + Other.End + "'");
    return true;
  }
  return Map.SuspiciousCount > 0;
}

void MergeTemplate(const TTemplate& Template, const TMergeSettings& Settings, int OutputFd,
                   const std::string& OutputName, const std::function<void(int32_t)>& OnPercent,
                   const std::function<void(int64_t)>& OnRead) {
  TJob Job{Settings, Template.Name, OnPercent, nullptr, std::nullopt};
  Job.OnRead = OnRead;
  TOutput Output{Job, OutputFd, OutputName};
  try {
    RunMerge(Template, Job, Output);
  } catch (const TToolError&) {
    if (!Job.Missing) throw;
    // A likely typo is told as such; a plain missing name by its place.
    if (Job.Suspicious && !Template.Reviewed && ReviewFields(Template, Settings, true))
      throw TToolError(exMissingField, {});
    throw TToolError(exMissingField, NoValueMessage(Template, Settings, *Job.Missing));
  }
  // Before each search for a field and once at the end: two reports, and the search found none.
  const bool NoField = Template.Kind == TTemplateKind::Pipe ? Template.Fields->Fields == 0 : Job.Progressed <= 2;
  if (!Template.Reviewed && (Job.Suspicious || NoField)) ReviewFields(Template, Settings, false);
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
  if (Settings.Trim)
    for (std::string& Field : Fields) Field = TrimmedName(Field);
  return Fields;
}

}  // namespace qxtool

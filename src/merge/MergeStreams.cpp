// The merge loop. Read it beside the plain model in tests/support/MergeModel.cpp, which the
// differential test and fuzz targets hold it to: the same steps in the same order (progress,
// the start delimiter, the plain text before it, the end delimiter, the lookup, the value; the
// rest copied when no start delimiter is left), with the model's Last and positions. What this
// adds is only how the bytes are reached. The window, the bytes of the input's memory that the
// last search viewed, is walked for whole fields (TFieldWalk), which are merged straight
// from it (MergeInWindow); a field that leaves the window takes the general step of Run, with
// searches that go on across the stream's views. Either way the input stands where copying
// would leave it should a write fail.
#include "merge/MergeStreams.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

#include "merge/WindowSearch.h"
#include "merge/FindDelimiter.h"
#include "platform/Errors.h"

namespace qelsorbx {
namespace {

// The percent is reported before every field but changes at most a hundred times: it is worked
// out again only where it changes, so that a report is one compare and the host's call.
// REQUIRES: the host has callbacks.
class TProgress {
 public:
  // For an input whose Total bytes to merge begin at Start.
  TProgress(THostCallbacks* Callbacks, int64_t Start, int64_t Total)
      : FCallbacks(Callbacks), FStart(Start), FTotal(Total) {}

  // The input consumed up to Position. In line: the loop that reports keeps the few values here
  // in registers that the host's call leaves alone.
  [[gnu::always_inline]] void Report(int64_t Position) {
    if (Position >= FNextChange) [[unlikely]]
      Recount(Position);
    FCallbacks->Progress(FPercent);
  }

 private:
  // Out of line: the usual report then saves and restores no registers for it.
  [[gnu::noinline, gnu::cold]] void Recount(int64_t Position) {
    FPercent = ProgressPercent(Position - FStart, FTotal);
    const int64_t Next = NextPercentChange(FPercent, FTotal);
    // Work it out every time where the change is not known; INT64_MAX stands for none.
    FNextChange = Next == 0 ? FStart : Next == INT64_MAX ? INT64_MAX : FStart + Next;
  }

  THostCallbacks* FCallbacks;
  int64_t FStart;
  int64_t FTotal;
  int32_t FPercent = 0;
  // The position where the percent is worked out again. The first report works it out, even
  // for an input that stood past its end, whose bytes consumed count below zero.
  int64_t FNextChange = INT64_MIN;
};

std::string_view AskHost(const TMergeHost& Host, const std::string& Name) {
  return Host.Callbacks ? Host.Callbacks->Lookup(Name) : std::string_view();
}

template <class TOutput>
[[gnu::always_inline]] inline void Write(TOutput& Output, std::string_view Bytes) {
  Output.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
}

// Writes Bytes of the window of an input of kind TInput. Where the input's views are followed by
// slack, a short write is copied in fixed-width blocks.
template <class TInput, class TOutput>
[[gnu::always_inline]] inline void WriteFromWindow(TOutput& Output, std::string_view Bytes) {
  const auto Count = static_cast<int64_t>(Bytes.size());
  if constexpr (TInput::kPaddedViews && requires { Output.WritePadded(Bytes.data(), Count); })
    Output.WritePadded(Bytes.data(), Count);
  else
    Write(Output, Bytes);
}

// Copies what remains of the input from Last on: the tail after the last field.
template <class TInput>
void CopyRest(TInput& Input, TOutputStream& Output, int64_t Last) {
  Input.SetPosition(Last);
  Output.CopyFrom(Input, Input.Size() - Last);
}

// Such a name can be neither held on a 32-bit system nor handed to the host.
[[gnu::always_inline]] inline void CheckNameLength(int64_t Length) {
  if (Length > std::numeric_limits<int32_t>::max())
    throw Exception(TFailure::OutOfMemory, "Field name too long to pass to the host");
}

// Writes the value of Field, a name whose lookup key is Key: the table's, else the host's
// answer. Name is the merge's own string for names; Field may be a view of it.
template <class TOutput>
[[gnu::always_inline]] inline void PutValue(TOutput& Output, std::string_view Field,
                                            const TQelSorbentixVars::TLookupKey& Key,
                                            std::string& Name, std::string& Value,
                                            const TMergeHost& Host) {
  std::string_view Found;
  // The table's values are followed by slack for fixed-width copies (an empty one may have no
  // memory at all); the host's answer is not.
  const bool InTable = Host.Vars->FindVar(Field, Key, Found);
  if (!InTable) {
    // The host is handed a terminated copy of the name.
    if (Field.data() != Name.data()) Name.assign(Field);
    Found = AskHost(Host, Name);
  }
  // A write that may call the host goes from the merge's own copy: the host may change the
  // table or the answer slot meanwhile.
  const auto Count = static_cast<int64_t>(Found.size());
  if (!Output.Buffers(Count)) {
    Value.assign(Found);
    return Write(Output, Value);
  }
  if constexpr (requires { Output.WriteInRoom(Found.data(), Count); }) {
    if (InTable && Count > 0)
      Output.WritePaddedInRoom(Found.data(), Count);
    else
      Output.WriteInRoom(Found.data(), Count);
  } else {
    Write(Output, Found);
  }
}

// One merge. Prefetching: the table is larger than the caches (see below).
template <bool Prefetching, class TInput, class TOutput>
class TMergeLoop {
 public:
  TMergeLoop(TInput& Input, TOutput& Output, const std::string& StartDelim,
             const std::string& EndDelim, const TMergeHost& Host)
      : FInput(Input),
        FOutput(Output),
        FStartDelim(StartDelim),
        FEndDelim(EndDelim),
        FHost(Host),
        FStart(Input.Position()),
        FProgress(Host.Callbacks, FStart, Input.Size() - FStart),
        FScanner(StartDelim, EndDelim),
        FSequential(Input.Sequential()),
        FReporting(!FSequential && Host.Callbacks),
        FSize(Input.Size()) {}

  void Run();

 private:
  // Merges the fields that lie wholly in Window, nearly every field of a dense template, one
  // after another, each from the window in one go, with the input standing where the steps of
  // Run would leave it at each write. Called after the progress report for the next field;
  // reports it for each field after the first, and returns when the next field does not lie
  // wholly in the window (its progress reported) or the input is consumed. Window and Last
  // follow the fields merged. The fields are found from a positions index or by the scanner
  // (TFieldWalk), chosen again every kChoiceBytes of input by the bytes ahead.
  void MergeInWindow(std::string_view& Window, int64_t& Last);
  // The same, from the index (Indexed) or by the scanner, up to the field that ends at or past
  // Until: true if it stopped there. A call of its own, whose few live values stay in registers.
  template <bool Indexed>
  [[gnu::noinline]] bool MergeFields(std::string_view& Window, int64_t& Last, int64_t Until);
  // The general step's two searches. CopyText writes the plain text up to the next start
  // delimiter and leaves Last and the input after it; TakeName finds the name up to the next
  // end delimiter, in Found, and leaves Last and the input after that. Either returns false when
  // its delimiter is not there, the rest of the input written as the merge's last step.
  [[gnu::always_inline]] inline bool CopyText(TPassed& Text, int64_t& Last);
  [[gnu::always_inline]] inline bool TakeName(TPassed& Name, int64_t& Last, std::string_view& Found);

  TInput& FInput;
  TOutput& FOutput;
  const std::string& FStartDelim;
  const std::string& FEndDelim;
  const TMergeHost& FHost;
  const int64_t FStart;
  TProgress FProgress;
  const TFieldScanner FScanner;
  std::string FName;  // a name read again from the stream, or handed to the host
  std::string FValue;
  const bool FSequential;
  // A sequential input's size is unknown until the end, so its progress is reported only as 100
  // there; without callbacks, never.
  const bool FReporting;
  // The input's size does not change while it is merged (a sequential one's is INT64_MAX).
  const int64_t FSize;
  // Whether the window step finds fields from the positions index, chosen again at FChoiceAt,
  // kChoiceBytes after the last choice (at first, after the first field), and carried to the
  // next window.
  static constexpr int64_t kChoiceBytes = 1 << 20;
  bool FIndexed = false;
  int64_t FChoiceAt = INT64_MIN;
};

template <bool Prefetching, class TInput, class TOutput>
void TMergeLoop<Prefetching, TInput, TOutput>::MergeInWindow(std::string_view& Window,
                                                             int64_t& Last) {
  while (FIndexed ? MergeFields<true>(Window, Last, std::min(FSize, FChoiceAt))
                  : MergeFields<false>(Window, Last, std::min(FSize, FChoiceAt))) {
    FIndexed = TFieldWalk::Pays(FScanner, Window);
    FChoiceAt = Last + kChoiceBytes;
  }
}

template <bool Prefetching, class TInput, class TOutput>
template <bool Indexed>
bool TMergeLoop<Prefetching, TInput, TOutput>::MergeFields(std::string_view& Window,
                                                           int64_t& Last, int64_t Until) {
  std::string_view Rest = Window;
  int64_t At = Last;
  // Copies that nothing else can reach, so that they stay in registers: the output's writes
  // store bytes, which the compiler must otherwise assume may change any member.
  const TFieldScanner Scanner = FScanner;
  TInput& Input = FInput;
  TOutput& Output = FOutput;
  const TQelSorbentixVars& Vars = *FHost.Vars;
  const size_t StartLength = FStartDelim.size();
  const size_t EndLength = FEndDelim.size();
  const int64_t Size = FSize;
  const bool Reporting = FReporting;
  TProgress Progress = FProgress;
  // What finds the fields: a walk of the window's positions index, or the scanner.
  TFieldWalk::TPlaces Places;
  auto Fields = [&] {
    if constexpr (Indexed)
      return TFieldWalk(Scanner, Window, Places);
    else
      return Scanner;
  }();
  // The next field, found ahead while this one is looked up, and its lookup key, made for its
  // prefetch (Prefetching). When the window holds no next field, the call returns.
  TFieldAt Next;
  TQelSorbentixVars::TLookupKey NextKey;
  const auto NameOf = [&](TFieldAt Field) {
    return std::string_view(Rest.data() + Field.Start + StartLength,
                            Field.End - Field.Start - StartLength);
  };
  bool Stopped = false;
  for (;;) {
    const bool Carried = Prefetching && Next.Found();
    const TFieldAt Field = Carried ? Next : Fields.Find(Rest);
    if (!Field.Found()) break;
    const std::string_view Text(Rest.data(), Field.Start);
    const std::string_view Found = NameOf(Field);
    Rest.remove_prefix(Field.End + EndLength);
    Input.SetPosition(At + static_cast<int64_t>(Field.Start));
    WriteFromWindow<TInput>(Output, Text);
    At += static_cast<int64_t>(Field.End + EndLength);
    Input.SetPosition(At);
    CheckNameLength(static_cast<int64_t>(Found.size()));
    // In a table larger than the caches, the next field's part of the index is fetched while
    // this field is looked up.
    if constexpr (Prefetching) {
      const TQelSorbentixVars::TLookupKey Key = Carried ? NextKey : Vars.KeyOf(Found);
      Next = Fields.Find(Rest);
      if (Next.Found()) {
        const std::string_view NextName = NameOf(Next);
        NextKey = Vars.KeyOf(NextName);
        Vars.Prefetch(NextName, NextKey);
      }
      PutValue(Output, Found, Key, FName, FValue, FHost);
    } else {
      PutValue(Output, Found, Vars.KeyOf(Found), FName, FValue, FHost);
    }
    if (At >= Until) [[unlikely]] {
      if (At >= Size) break;
      Stopped = true;
    }
    if (Reporting) Progress.Report(At);
    if (Stopped) [[unlikely]] break;
  }
  FProgress = Progress;
  Window = Rest;
  Last = At;
  return Stopped;
}

// The plain text, or the name, is taken as the search passes it when it can be; otherwise it is
// read again from the stream. The text reaches the output only once the search is over, as if
// it were always read again. Plain text is written from the search's view, in one piece as
// copying it would be; text the search had to gather from several views is copied again, view by
// view, so that a failed write leaves the input where it always did.
template <bool Prefetching, class TInput, class TOutput>
bool TMergeLoop<Prefetching, TInput, TOutput>::CopyText(TPassed& Text, int64_t& Last) {
  TInput& Input = FInput;
  TOutput& Output = FOutput;
  if (!FindDelimiterAfter(Input, FStartDelim, Text)) {
    if (Text.InView())
      Write(Output, Text.Bytes());
    else if (!FSequential)
      CopyRest(Input, Output, Last);
    return false;
  }
  const int64_t NameAt = Input.Position();
  const auto StartLength = static_cast<int64_t>(FStartDelim.size());
  if (Text.InView()) {
    // Standing where copying the text from the input would leave it, should the write fail.
    Input.SetPosition(NameAt - StartLength);
    Write(Output, Text.Bytes());
    Input.SetPosition(NameAt);
  } else if (!FSequential) {
    Input.SetPosition(Last);
    Output.CopyFrom(Input, NameAt - Last - StartLength);
    Input.SetPosition(NameAt);
  }
  Last = NameAt;
  return true;
}

template <bool Prefetching, class TInput, class TOutput>
bool TMergeLoop<Prefetching, TInput, TOutput>::TakeName(TPassed& Name, int64_t& Last,
                                                        std::string_view& Found) {
  TInput& Input = FInput;
  if (!FindDelimiterAfter(Input, FEndDelim, Name)) {
    if (FSequential)
      Write(FOutput, Name.Bytes());
    else
      CopyRest(Input, FOutput, Last);
    return false;
  }
  const int64_t After = Input.Position();
  const int64_t NameLength = After - Last - static_cast<int64_t>(FEndDelim.size());
  CheckNameLength(NameLength);
  Found = Name.Bytes();
  if (!Name.Whole()) {
    Input.SetPosition(Last);
    FName.resize(static_cast<size_t>(NameLength));
    Input.ReadBuffer(FName.data(), static_cast<int64_t>(FName.size()));
    Input.SetPosition(After);
    Found = FName;
  }
  Last = After;
  return true;
}

// Read beside the model: the steps are its own.
template <bool Prefetching, class TInput, class TOutput>
void TMergeLoop<Prefetching, TInput, TOutput>::Run() {
  // Plain text is copied from where the input stood: what a host's stream held before its
  // position is not part of the template.
  int64_t Last = FStart;
  // The window: the bytes after the input's position that the last search viewed, which the
  // stream would hand out again.
  std::string_view Window;
  // What the searches keep of the bytes they pass, in the plain text and in a name. A
  // sequential input cannot be read again: its plain text is written as the search passes it,
  // and a name is kept whole however long.
  TPassed Text = FSequential ? TPassed(FOutput) : TPassed();
  TPassed Name = FSequential ? TPassed::KeepingAll() : TPassed();

  while (FInput.Position() < FSize) {
    if (FReporting) FProgress.Report(FInput.Position());
    MergeInWindow(Window, Last);
    if (FInput.Position() >= FSize) break;
    Text.SkipTo(Window);
    if (!CopyText(Text, Last)) break;
    Name.SkipTo(Text.Ahead());
    std::string_view Found;
    if (!TakeName(Name, Last, Found)) break;
    Window = Name.Ahead();
    PutValue(FOutput, Found, FHost.Vars->KeyOf(Found), FName, FValue, FHost);
  }
  // Everything reaches the output before the host hears that the merge is done.
  FOutput.Flush();
  if (FHost.Callbacks) FProgress.Report(FSize);
}

}  // namespace

int32_t ProgressPercent(int64_t Consumed, int64_t Total) {
  if (Total <= 0) return 100;
  // In integers: a binary fraction misses exact halves such as 23/40 = 57.5 %, and rounds them
  // differently with different floating-point units.
  auto C = static_cast<uint64_t>(Consumed);
  auto T = static_cast<uint64_t>(Total);
  while (C > UINT64_MAX / 100) {  // inputs past 184 PB: close enough
    C >>= 1;
    T >>= 1;
  }
  const uint64_t Scaled = C * 100;
  uint64_t Whole = Scaled / T;
  const uint64_t Twice = 2 * (Scaled % T);
  if (Twice > T || (Twice == T && Whole % 2 == 1)) ++Whole;
  return static_cast<int32_t>(Whole);
}

int64_t NextPercentChange(int32_t Percent, int64_t Total) {
  if (Percent >= 100) return INT64_MAX;
  if (Total > (int64_t{1} << 56)) return 0;
  // The percent passes Percent where Consumed / Total passes Percent + 1/2: estimated without
  // overflow, then settled by ProgressPercent itself, so that the two never disagree.
  const int64_t Twice = 2 * int64_t{Percent} + 1;
  int64_t Consumed = Twice * (Total / 200) + Twice * (Total % 200) / 200;
  while (Consumed > 0 && ProgressPercent(Consumed - 1, Total) > Percent) --Consumed;
  while (ProgressPercent(Consumed, Total) <= Percent) ++Consumed;
  return Consumed;
}

// Prefetching, which pays only in a large table, is chosen once a merge.
template <class TInput, class TOutput>
void MergeAs(TInput& Input, TOutput& Output, const std::string& StartDelim,
             const std::string& EndDelim, const TMergeHost& Host) {
  if (Host.Vars->Large())
    return TMergeLoop<true, TInput, TOutput>(Input, Output, StartDelim, EndDelim, Host).Run();
  TMergeLoop<false, TInput, TOutput>(Input, Output, StartDelim, EndDelim, Host).Run();
}

#define QX_MERGE_AS(TOutput, TInput) \
  template void MergeAs(TInput&, TOutput&, const std::string&, const std::string&, const TMergeHost&);
#define QX_MERGE_FROM(TInput, ...) QX_EACH_OUTPUT_KIND(QX_MERGE_AS, TInput)
QX_EACH_INPUT_KIND(QX_MERGE_FROM, )
#undef QX_MERGE_FROM
#undef QX_MERGE_AS

}  // namespace qelsorbx

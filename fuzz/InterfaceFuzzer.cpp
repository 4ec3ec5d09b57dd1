// The six exports as hosts misuse them: random sequences of calls with null, short, negative and
// zero lengths and kinds up to 255; callbacks and stream operations that call back into the
// library (table changes, answers, nested merges, requests to stop, C++ exceptions); hostile
// streams. Whatever happens, a call's status and LastErrorRT agree, messages are terminated,
// progress rises, OnResult comes at most once, no descriptor stays open, and a merge that
// nothing disturbed gives what the plain model gives.
//
// The input is read from the front, one byte at a time; a byte past the end reads as 0:
//
//   call      op byte (mod 6): 0 ClearVarsRT, 1 SetVarsRT name value, 2 LookupAnswerRT answer,
//             3 LastErrorRT flags, 4 AbortMergeRT message, 5 MergeRT merge
//   counted   mode byte (mod 6: as given, length 0, length < 0, half the length, null pointer,
//             null pointer with length <= 0), length byte, that many bytes
//   merge     source kind, target kind (each: below 240 taken mod 3, else as it is), start and
//             end delimiter, text (counted); source file, target file (a byte each: which
//             scratch name); source stream, target stream (a byte each: none, stream A, B);
//             callbacks byte (bit 0 progress, 1 lookup, 2 result: null when set); the actions of
//             the progress, lookup and result callbacks and of the stream operations (each: a
//             count byte mod 6, then that many actions); stream A's and B's faults (see TFaults)
//   action    kind byte (mod 9, see TActionKind) and its arguments
#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "FaultFiles.h"
#include "FuzzCase.h"
#include "MergeModel.h"

using namespace qelsorbx::fuzz;
using qelsorbx::faults::OpenDescriptors;
using qelsorbx::faults::TScratch;
using qelsorbx::faults::WriteFile;

namespace {

class TReader {
 public:
  TReader(const uint8_t* Data, size_t Size) : FAt(Data), FEnd(Data + Size) {}
  bool Done() const { return FAt >= FEnd; }
  uint8_t Byte() { return FAt < FEnd ? *FAt++ : 0; }
  std::string Bytes(size_t Count) {
    Count = std::min<size_t>(Count, static_cast<size_t>(FEnd - FAt));
    std::string Taken(reinterpret_cast<const char*>(FAt), Count);
    FAt += Count;
    return Taken;
  }

 private:
  const uint8_t* FAt;
  const uint8_t* FEnd;
};

// A (pointer, length) pair as a host may pass it, and the string the library is to see.
struct TCounted {
  std::string Storage;
  bool Null = true;
  int32_t Length = 0;
  bool Bad = false;  // null with a positive length: msBadArgument

  const char* Data() const { return Null ? nullptr : Storage.data(); }
  std::string Seen() const { return Length > 0 && !Null ? Storage.substr(0, Length) : ""; }
};

TCounted ReadCounted(TReader& In) {
  const uint8_t Mode = In.Byte() % 6;
  TCounted C;
  C.Storage = In.Bytes(In.Byte());
  C.Null = false;
  const auto Size = static_cast<int32_t>(C.Storage.size());
  switch (Mode) {
    case 0: C.Length = Size; break;
    case 1: C.Length = 0; break;
    case 2: C.Length = Size % 2 ? -1 : INT32_MIN; break;
    case 3: C.Length = Size / 2; break;
    case 4: C.Null = true; C.Length = Size; C.Bad = Size > 0; break;
    default: C.Null = true; C.Length = -Size; break;
  }
  return C;
}

// What the fuzzer knows the library holds: the table since the last clear, the answer slot, and
// the status of the calling thread's most recent call.
struct TShadow {
  std::vector<std::pair<std::string, std::string>> Vars;
  std::string Answer;
  TMergeStatus Last = msOk;
};
TShadow Shadow;

void CheckLastError(TMergeStatus Status) {
  const char* Message = nullptr;
  int32_t Length = -1;
  const TMergeStatus Last = LastErrorRT(&Message, &Length);
  Expect(Last == Status, "LastErrorRT tells another status than the call returned");
  Expect(Message != nullptr && Length >= 0 && Message[Length] == '\0',
         "LastErrorRT's message is null or not terminated");
  // A request to stop may come with an empty message: only a success is sure to have none.
  Expect(Status != msOk || Length == 0, "a success with a message");
  Expect(Last == LastErrorRT(nullptr, nullptr), "LastErrorRT with null arguments differs");
}

TMergeStatus Called(TMergeStatus Status) {
  Shadow.Last = Status;
  CheckLastError(Status);
  return Status;
}

void ClearVars() {
  Expect(Called(ClearVarsRT()) == msOk, "ClearVarsRT failed");
  Shadow.Vars.clear();
}

void SetVar(const TCounted& Name, const TCounted& Value) {
  const TMergeStatus Status = Called(SetVarsRT(Name.Data(), Name.Length, Value.Data(), Value.Length));
  Expect(Status == (Name.Bad || Value.Bad ? msBadArgument : msOk), "SetVarsRT's status");
  if (Status == msOk) Shadow.Vars.emplace_back(Name.Seen(), Value.Seen());
}

void Answer(const TCounted& Answer) {
  const TMergeStatus Status = Called(LookupAnswerRT(Answer.Data(), Answer.Length));
  Expect(Status == (Answer.Bad ? msBadArgument : msOk), "LookupAnswerRT's status");
  if (Status == msOk) Shadow.Answer = Answer.Seen();
}

enum TActionKind : uint8_t {
  actNothing,
  actAnswer,
  actSetVar,
  actClearVars,
  actAbort,
  actThrow,
  actThrowUnknown,
  actNestedMerge,
  actLastError,
  actKinds
};

struct TAction {
  TActionKind Kind = actNothing;
  TCounted A, B;
};

std::vector<TAction> ReadActions(TReader& In) {
  std::vector<TAction> Actions(In.Byte() % 6);
  for (TAction& Action : Actions) {
    Action.Kind = static_cast<TActionKind>(In.Byte() % actKinds);
    if (Action.Kind == actAnswer || Action.Kind == actAbort || Action.Kind == actThrow ||
        Action.Kind == actNestedMerge)
      Action.A = ReadCounted(In);
    if (Action.Kind == actSetVar) {
      Action.A = ReadCounted(In);
      Action.B = ReadCounted(In);
    }
  }
  return Actions;
}

// A merge that nothing disturbs: its callbacks answer or stay silent and look at LastErrorRT.
bool Undisturbing(const std::vector<TAction>& Actions, bool MayAnswer) {
  return std::all_of(Actions.begin(), Actions.end(), [&](const TAction& A) {
    return A.Kind == actNothing || A.Kind == actLastError || (MayAnswer && A.Kind == actAnswer);
  });
}

// One merge: what its callbacks and stream operations do, and what they saw.
struct TMerge;

// A merge run from inside a callback, from text into memory: the library runs it whole, as a
// merge of its own, and it gives what the model gives for the table as it stands.
void NestedMerge(const std::string& Template);

// Faults of a host stream, each at one call of its operation (counted from 1; 0: never).
struct TFaults {
  uint8_t ShortRead = 0, LongRead = 0, NegativeRead = 0, ShortWrite = 0, NegativeWrite = 0;
  uint8_t FailSeek = 0, LyingSeek = 0;
  bool NullSeek = false, NullRead = false, NullWrite = false;

  bool Any() const {
    return ShortRead || LongRead || NegativeRead || ShortWrite || NegativeWrite || FailSeek ||
           LyingSeek || NullSeek || NullRead || NullWrite;
  }
};

TFaults ReadFaults(TReader& In) {
  TFaults F;
  const uint8_t Which = In.Byte();
  const uint8_t At = In.Byte() % 8 + 1;
  // One fault at a time mostly, by the low bits; the top bit adds a null operation.
  switch (Which % 16) {
    case 1: F.ShortRead = At; break;
    case 2: F.LongRead = At; break;
    case 3: F.NegativeRead = At; break;
    case 4: F.ShortWrite = At; break;
    case 5: F.NegativeWrite = At; break;
    case 6: F.FailSeek = At; break;
    case 7: F.LyingSeek = At; break;
    default: break;
  }
  if (Which & 0x80) {
    const uint8_t Null = (Which >> 4) % 3;
    F.NullSeek = Null == 0;
    F.NullRead = Null == 1;
    F.NullWrite = Null == 2;
  }
  return F;
}

struct TStream {
  qelsorbx::faults::TMemoryBytes Bytes;
  TFaults Faults;
  unsigned Reads = 0, Writes = 0, Seeks = 0;
  TMerge* Merge = nullptr;
  TMergeStream Interface{};

  void Make(std::string Content, int64_t Position, const TFaults& F);
  static int32_t QX_CALL Read(void* Self, void* Buffer, int32_t Count);
  static int32_t QX_CALL Write(void* Self, const void* Buffer, int32_t Count);
  static int64_t QX_CALL Seek(void* Self, int64_t Offset, int32_t Origin);
};

struct TMerge {
  std::vector<TAction> Progress, Lookup, Result, Stream;
  size_t ProgressAt = 0, LookupAt = 0, ResultAt = 0, StreamAt = 0;
  std::vector<int32_t> Percents;
  std::vector<std::string> Names;
  unsigned Results = 0;
  std::string ResultData;
  // The first request to stop or exception, by its message; and whether a stream fault came
  // before it, which may end the merge first.
  std::optional<std::string> FirstStop;
  bool FaultBeforeStop = false;

  void Run(std::vector<TAction>& Actions, size_t& At);
  TMergeContext Context() { return reinterpret_cast<TMergeContext>(this); }
};

TMerge& MergeOf(TMergeContext Context) { return *reinterpret_cast<TMerge*>(Context); }

// Carries out the next action of a callback or stream operation.
void TMerge::Run(std::vector<TAction>& Actions, size_t& At) {
  if (At >= Actions.size()) return;
  const TAction& Action = Actions[At++];
  switch (Action.Kind) {
    case actAnswer: Answer(Action.A); break;
    case actSetVar: SetVar(Action.A, Action.B); break;
    case actClearVars: ClearVars(); break;
    case actAbort:
      if (!FirstStop) FirstStop = Action.A.Seen();
      AbortMergeRT(Action.A.Data(), Action.A.Length);
      break;
    case actThrow:
      // The library can only take what() of it, which ends at a zero byte.
      if (!FirstStop) FirstStop = Action.A.Storage.c_str();
      throw std::runtime_error(Action.A.Storage);
    case actThrowUnknown:
      if (!FirstStop) FirstStop = "The host raised an unknown exception";
      throw 7;
    case actNestedMerge: NestedMerge(Action.A.Storage); break;
    case actLastError: CheckLastError(Shadow.Last); break;
    default: break;
  }
}

void QX_CALL OnProgress(TMergeContext Context, int32_t Percent) {
  TMerge& M = MergeOf(Context);
  Expect(Percent >= 0 && Percent <= 100, "progress outside 0 to 100");
  Expect(M.Percents.empty() || Percent >= M.Percents.back(), "progress fell");
  M.Percents.push_back(Percent);
  M.Run(M.Progress, M.ProgressAt);
}

void QX_CALL OnLookup(TMergeContext Context, const char* Name, int32_t NameLen) {
  TMerge& M = MergeOf(Context);
  Expect(Name != nullptr && NameLen >= 0 && Name[NameLen] == '\0',
         "a name handed to the host is null or not terminated");
  M.Names.emplace_back(Name, NameLen);
  M.Run(M.Lookup, M.LookupAt);
}

void QX_CALL OnResult(TMergeContext Context, const char* Data, int32_t DataLen) {
  TMerge& M = MergeOf(Context);
  Expect(Data != nullptr && DataLen >= 0 && Data[DataLen] == '\0',
         "the result is null or not terminated");
  Expect(++M.Results == 1, "OnResult called twice");
  M.ResultData.assign(Data, DataLen);
  M.Run(M.Result, M.ResultAt);
}

void TStream::Make(std::string Content, int64_t Position, const TFaults& F) {
  Bytes = {std::move(Content), Position};
  Faults = F;
  Interface = {this, F.NullRead ? nullptr : Read, F.NullWrite ? nullptr : Write,
               F.NullSeek ? nullptr : Seek};
}

// Notes a fault of this stream's, then acts for the merge.
bool Hit(TStream& S, uint8_t At, unsigned Call) {
  const bool Chosen = At != 0 && At == Call;
  if (Chosen && S.Merge && !S.Merge->FirstStop) S.Merge->FaultBeforeStop = true;
  return Chosen;
}

int32_t QX_CALL TStream::Read(void* Self, void* Buffer, int32_t Count) {
  auto& S = *static_cast<TStream*>(Self);
  Expect(Count >= 0 && (Count == 0 || Buffer != nullptr), "Read asked with a bad buffer");
  ++S.Reads;
  const bool Short = Hit(S, S.Faults.ShortRead, S.Reads);
  const bool Long = Hit(S, S.Faults.LongRead, S.Reads);
  const bool Negative = Hit(S, S.Faults.NegativeRead, S.Reads);
  if (S.Merge) S.Merge->Run(S.Merge->Stream, S.Merge->StreamAt);
  if (Negative) return -1;
  int64_t N = S.Bytes.Readable(Count);
  if (Short) N /= 2;
  const int32_t Delivered = S.Bytes.Deliver(Buffer, N);
  // More than asked: the bytes are not there, only the count says so.
  return Long ? Delivered + 1 + Count : Delivered;
}

int32_t QX_CALL TStream::Write(void* Self, const void* Buffer, int32_t Count) {
  auto& S = *static_cast<TStream*>(Self);
  Expect(Count >= 0 && (Count == 0 || Buffer != nullptr), "Write asked with a bad buffer");
  ++S.Writes;
  const bool Short = Hit(S, S.Faults.ShortWrite, S.Writes);
  const bool Negative = Hit(S, S.Faults.NegativeWrite, S.Writes);
  if (S.Merge) S.Merge->Run(S.Merge->Stream, S.Merge->StreamAt);
  if (Negative) return -1;
  return S.Bytes.Take(Buffer, Short ? Count / 2 : Count);
}

int64_t QX_CALL TStream::Seek(void* Self, int64_t Offset, int32_t Origin) {
  auto& S = *static_cast<TStream*>(Self);
  Expect(Origin >= 0 && Origin <= 2, "Seek with an origin outside 0 to 2");
  ++S.Seeks;
  const bool Fail = Hit(S, S.Faults.FailSeek, S.Seeks);
  const bool Lie = Hit(S, S.Faults.LyingSeek, S.Seeks);
  if (S.Merge) S.Merge->Run(S.Merge->Stream, S.Merge->StreamAt);
  if (Fail) return -1;
  const int64_t Position = S.Bytes.Seek(Offset, Origin);
  // A position the stream does not stand at, far past its end or just before it.
  return Lie ? (S.Seeks % 2 ? Position + (int64_t{1} << 40) : std::max<int64_t>(Position - 3, 0))
             : Position;
}

struct TFiles {
  TScratch Scratch;
  std::string Input = Scratch.Path("input.txt");
  std::string Output = Scratch.Path("output.txt");
  std::string Missing = Scratch.Path("missing.txt");
  std::string Folder = Scratch.Path("");
  std::string Unreachable = Scratch.Path("no-folder/output.txt");
};

const TFiles& Files() {
  static const TFiles Instance;
  return Instance;
}

// Which scratch name a file argument is, and whether the merge reads or writes the expected one.
TCounted ReadFileName(TReader& In, bool Output, bool& Plain) {
  const uint8_t Choice = In.Byte();
  const TFiles& F = Files();
  const std::string* Names[] = {Output ? &F.Output : &F.Input, &F.Missing, &F.Folder,
                                Output ? &F.Input : &F.Output, &F.Unreachable};
  TCounted C;
  if (Choice >= 250) {
    // Hostile pointers and lengths; a random name only where nothing is created.
    C = ReadCounted(In);
    if (Output && !C.Null && C.Length > 0) {
      C.Storage = F.Unreachable;
      C.Length = static_cast<int32_t>(C.Storage.size());
    }
    Plain = false;
    return C;
  }
  C.Storage = *Names[Choice % 5];
  C.Null = false;
  C.Length = static_cast<int32_t>(C.Storage.size());
  Plain = Choice % 5 == 0;
  return C;
}

TMergeSourceKind ReadKind(TReader& In) {
  const uint8_t Kind = In.Byte();
  return Kind < 240 ? Kind % 3 : Kind;
}

constexpr char kStreamPrefix[] = "before";

void RunMerge(TReader& In) {
  const TMergeSourceKind Source = ReadKind(In);
  const TMergeTargetKind Target = ReadKind(In);
  const TCounted Start = ReadCounted(In), End = ReadCounted(In), Text = ReadCounted(In);
  bool PlainSource = false, PlainTarget = false;
  const TCounted SourceFile = ReadFileName(In, false, PlainSource);
  const TCounted TargetFile = ReadFileName(In, true, PlainTarget);
  const uint8_t SourceStream = In.Byte() % 3, TargetStream = In.Byte() % 3;
  const uint8_t NullCallbacks = In.Byte();
  TMerge M;
  M.Progress = ReadActions(In);
  M.Lookup = ReadActions(In);
  M.Result = ReadActions(In);
  M.Stream = ReadActions(In);
  TStream Streams[2];
  const TFaults FaultsA = ReadFaults(In), FaultsB = ReadFaults(In);
  // The input file and the input streams hold the text the merge would take from SourceText;
  // the streams stand after a prefix that is not part of it.
  const std::string Template = Text.Seen();
  WriteFile(Files().Input, Template);
  WriteFile(Files().Output, "an earlier content of the output file");
  // The output stream holds just the prefix, unless it is the input too.
  const auto Content = [&](uint8_t Which) {
    const bool OutputOnly = Target == dstStream && TargetStream == Which &&
                            !(Source == srcStream && SourceStream == Which);
    return OutputOnly ? std::string(kStreamPrefix) : kStreamPrefix + Template;
  };
  Streams[0].Make(Content(1), sizeof kStreamPrefix - 1, FaultsA);
  Streams[1].Make(Content(2), sizeof kStreamPrefix - 1, FaultsB);
  for (TStream& S : Streams) S.Merge = &M;
  TMergeStream* StreamOf[] = {nullptr, &Streams[0].Interface, &Streams[1].Interface};

  const TShadow Before = Shadow;
  const TMergeStatus Status = Called(MergeRT(
      Source, Target, Start.Data(), Start.Length, End.Data(), End.Length, Text.Data(),
      Text.Length, SourceFile.Data(), SourceFile.Length, TargetFile.Data(), TargetFile.Length,
      StreamOf[SourceStream], StreamOf[TargetStream], M.Context(),
      NullCallbacks & 1 ? nullptr : OnProgress, NullCallbacks & 2 ? nullptr : OnLookup,
      NullCallbacks & 4 ? nullptr : OnResult));

  Expect(M.Results == 0 || Target == dstMemory, "OnResult called for an output not in memory");
  if (Status == msOk) {
    Expect(M.Results == 1 || Target != dstMemory || (NullCallbacks & 4),
           "a merge into memory ended without its result");
    Expect(M.Percents.empty() ? (NullCallbacks & 1) != 0 : M.Percents.back() == 100,
           "a merge ended without progress 100");
  }
  if (M.FirstStop && !M.FaultBeforeStop && Status != msBadArgument) {
    const char* Message = nullptr;
    int32_t Length = 0;
    LastErrorRT(&Message, &Length);
    Expect(Status == msAborted && std::string(Message, Length) == *M.FirstStop,
           "a request to stop or an exception did not end the merge with its message");
  }

  // Nothing disturbed: valid arguments, the expected files, honest streams used once each,
  // callbacks that at most answer. The output must then be the model's.
  const auto Honest = [&](uint8_t Which) { return Which != 0 && !Streams[Which - 1].Faults.Any(); };
  const bool Undisturbed =
      Source <= srcStream && Target <= dstStream && !Start.Bad && !End.Bad && !Text.Bad &&
      !SourceFile.Bad && !TargetFile.Bad && (Source != srcFile || PlainSource) &&
      (Target != dstFile || PlainTarget) && (Source != srcStream || Honest(SourceStream)) &&
      (Target != dstStream || Honest(TargetStream)) &&
      !(Source == srcStream && Target == dstStream && SourceStream == TargetStream) &&
      Undisturbing(M.Progress, false) && Undisturbing(M.Lookup, true) &&
      Undisturbing(M.Result, false) && Undisturbing(M.Stream, false);
  if (!Undisturbed) return;

  qelsorbx::model::ModelInput Model;
  Model.Template = Template;
  Model.StartDelim = Start.Seen();
  Model.EndDelim = End.Seen();
  Model.Vars = Before.Vars;
  Model.Answer = Before.Answer;
  size_t Call = 0;
  Model.Host = [&](const std::string&) -> std::optional<std::string> {
    if (NullCallbacks & 2 || Call >= M.Lookup.size()) return std::nullopt;
    const TAction& Action = M.Lookup[Call++];
    if (Action.Kind != actAnswer || Action.A.Bad) return std::nullopt;
    return Action.A.Seen();
  };
  const qelsorbx::model::MergeModelResult Want = qelsorbx::model::RunModel(Model);
  Expect(Status == msOk, "a merge that nothing disturbed failed");
  std::string Output = M.ResultData;
  if (Target == dstFile) Output = qelsorbx::faults::ReadFile(Files().Output);
  if (Target == dstStream) {
    const TStream& Out = Streams[TargetStream - 1];
    Expect(Out.Bytes.Position == static_cast<int64_t>(Out.Bytes.Content.size()),
           "the output stream does not stand after the last byte written");
    Output = Out.Bytes.Content.substr(sizeof kStreamPrefix - 1);
  }
  if (Source == srcStream) {
    const TStream& From = Streams[SourceStream - 1];
    Expect(From.Bytes.Position == static_cast<int64_t>(From.Bytes.Content.size()),
           "the input stream does not stand at its end");
  }
  if (Target != dstMemory || !(NullCallbacks & 4))
    Expect(Output == Want.Output, "the output differs from the model's");
  if (!(NullCallbacks & 1)) Expect(M.Percents == Want.Progress, "progress differs from the model's");
  if (!(NullCallbacks & 2)) Expect(M.Names == Want.Asked, "names asked differ from the model's");
  Expect(Shadow.Answer == Want.Answer, "the answer slot differs from the model's");
}

void NestedMerge(const std::string& Template) {
  TMerge Inner;
  qelsorbx::model::ModelInput Model;
  Model.Template = Template;
  Model.StartDelim = "<";
  Model.EndDelim = ">";
  Model.Vars = Shadow.Vars;
  Model.Answer = Shadow.Answer;
  Model.Host = [](const std::string&) { return std::nullopt; };
  const qelsorbx::model::MergeModelResult Want = qelsorbx::model::RunModel(Model);
  const TMergeStatus Status = Called(
      MergeRT(srcText, dstMemory, "<", 1, ">", 1, Template.data(),
              static_cast<int32_t>(Template.size()), nullptr, 0, nullptr, 0, nullptr, nullptr,
              Inner.Context(), OnProgress, OnLookup, OnResult));
  Expect(Status == msOk, "a merge run from a callback failed");
  Expect(Inner.Results == 1 && Inner.ResultData == Want.Output,
         "a merge run from a callback differs from the model's");
  Expect(Inner.Percents == Want.Progress && Inner.Names == Want.Asked,
         "a merge run from a callback reports other progress or names than the model's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const int Descriptors = OpenDescriptors();
  ClearVars();
  Answer(TCounted{});
  TReader In(Data, Size);
  for (int Calls = 0; Calls < 24 && !In.Done(); ++Calls) {
    switch (In.Byte() % 6) {
      case 0: ClearVars(); break;
      case 1: {
        const TCounted Name = ReadCounted(In);
        SetVar(Name, ReadCounted(In));
        break;
      }
      case 2: Answer(ReadCounted(In)); break;
      case 3: {
        const uint8_t Flags = In.Byte();
        const char* Message = nullptr;
        int32_t Length = -1;
        const TMergeStatus Status =
            LastErrorRT(Flags & 1 ? nullptr : &Message, Flags & 2 ? nullptr : &Length);
        Expect(Status == Shadow.Last, "LastErrorRT tells another status than the last call's");
        if (!(Flags & 3))
          Expect(Message && Length >= 0 && Message[Length] == '\0', "message not terminated");
        break;
      }
      case 4: {
        // Outside a merge: nothing happens, and the next merge does not hear it.
        const TCounted Message = ReadCounted(In);
        AbortMergeRT(Message.Data(), Message.Length);
        CheckLastError(Shadow.Last);
        break;
      }
      default: RunMerge(In); break;
    }
  }
  Expect(OpenDescriptors() == Descriptors, "a descriptor was left open");
  return 0;
}

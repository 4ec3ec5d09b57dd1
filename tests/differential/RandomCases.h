// Seeded random merge cases for checking the engine against the plain model, and the run of one
// through MergeRT as a host makes it: shared by the differential test and its run against the
// Windows DLL. Each case is rebuilt from its seed.
#ifndef QX_TESTS_DIFFERENTIAL_RANDOMCASES_H
#define QX_TESTS_DIFFERENTIAL_RANDOMCASES_H

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "MergeModel.h"
#include "qelsorbx.h"

namespace qelsorbx::model {

inline constexpr uint64_t kFirstSeed = 20261222;
inline constexpr int kCases = 3000;

struct TCase {
  ModelInput Input;
  // Bytes before the template in the host-stream run, which stands after them.
  std::string Prefix;
};

// Names the host answers are chosen per case by a hash of the name, so the same name always
// gets the same treatment within a case.
inline uint64_t Fnv(const std::string& Text, uint64_t Salt) {
  uint64_t Hash = 1469598103934665603ull ^ Salt;
  for (const unsigned char C : Text) Hash = (Hash ^ C) * 1099511628211ull;
  return Hash;
}

class TGenerator {
 public:
  explicit TGenerator(uint64_t Seed) : FRandom(Seed) {}

  TCase Make() {
    TCase Case;
    ModelInput& In = Case.Input;
    const bool Long = Chance(8);
    In.StartDelim = Long ? LongDelimiter() : ShortDelimiter();
    if (Chance(25))
      In.EndDelim = In.StartDelim;
    else
      In.EndDelim = (Long && Chance(50)) ? LongDelimiter() : ShortDelimiter();

    for (int I = Below(7); I > 0; --I) In.Vars.emplace_back(CaseVariant(PoolName()), Value(In));
    const uint64_t Salt = FRandom();
    const int Silence = Below(4);  // one name in Silence + 1 is left unanswered; 0: all silent
    In.Host = [Salt, Silence](const std::string& Name) -> std::optional<std::string> {
      const uint64_t Hash = Fnv(Name, Salt);
      if (Silence == 0 || Hash % static_cast<uint64_t>(Silence + 1) == 0) return std::nullopt;
      return "ans" + std::to_string(Hash % 97) + (Hash % 5 == 0 ? std::string("\0z", 2) : "");
    };
    In.Answer = Pick<std::string>({"", "init", std::string("\0", 1)});

    // A few templates pass the 64 KiB pieces in which host streams are read.
    const int Size = Chance(1)    ? 60000 + Below(140000)
                     : Chance(40) ? Below(200)
                     : Chance(85) ? Below(3000)
                                  : 3000 + Below(6000);
    const int64_t Chunk = std::max<int64_t>(1024, static_cast<int64_t>(In.StartDelim.size()));
    while (static_cast<int>(In.Template.size()) < Size) AddPiece(In, Chunk);
    Case.Prefix = Plain(Below(3) == 0 ? 0 : Below(40), In);
    return Case;
  }

 private:
  bool Chance(int Percent) { return Below(100) < Percent; }
  int Below(int Bound) { return static_cast<int>(FRandom() % static_cast<uint64_t>(Bound)); }
  template <class T>
  T Pick(std::initializer_list<T> Items) {
    return *(Items.begin() + Below(static_cast<int>(Items.size())));
  }

  std::string ShortDelimiter() {
    static const std::string Bytes("<>%{a\0", 6);
    const int Length = Chance(4) ? 0 : 1 + Below(3);
    std::string Delimiter;
    for (int I = 0; I < Length; ++I) Delimiter += Bytes[static_cast<size_t>(Below(6))];
    return Delimiter;
  }

  std::string LongDelimiter() {
    std::string Delimiter;
    const int Length = 1025 + Below(500);
    for (int I = 0; I < Length; ++I) Delimiter += "#=-"[Below(3)];
    return Delimiter;
  }

  std::string PoolName() {
    return Pick<std::string>({"a", "b", "ab", "name", "x y", "", std::string("q\0r", 3), "Zz"});
  }

  std::string CaseVariant(std::string Name) {
    for (char& C : Name) {
      if (!Chance(50)) continue;
      if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
      else if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
    }
    return Name;
  }

  // Plain bytes drawn from letters and the delimiters' own bytes, so that partial and
  // overlapping matches occur.
  std::string Plain(int Length, const ModelInput& In) {
    const std::string Bytes = std::string("aAbx \n\0<>%", 10) + In.StartDelim.substr(0, 2) +
                              In.EndDelim.substr(0, 2);
    std::string Text;
    for (int I = 0; I < Length; ++I) Text += Bytes[static_cast<size_t>(Below(static_cast<int>(Bytes.size())))];
    return Text;
  }

  std::string Value(const ModelInput& In) {
    switch (Below(5)) {
      case 0: return "";
      case 1: return std::string("v\0w", 3);
      case 2: return In.StartDelim + "a" + In.EndDelim;
      default: return "val" + std::to_string(Below(1000));
    }
  }

  void AddPiece(ModelInput& In, int64_t Chunk) {
    std::string& T = In.Template;
    switch (Below(8)) {
      case 0:
      case 1:
        T += Plain(Below(20), In);
        break;
      case 2:
        T += In.StartDelim;  // a start without a matching end, unless one follows later
        break;
      case 3:
        T += In.EndDelim;
        break;
      case 4: {
        // Pad so that the next field begins a few bytes before a piece boundary.
        const int64_t Back = Below(static_cast<int>(In.StartDelim.size()) + 2);
        int64_t Target = (static_cast<int64_t>(T.size()) / Chunk + 1) * Chunk - Back;
        if (Target < static_cast<int64_t>(T.size())) Target += Chunk;
        T += std::string(static_cast<size_t>(Target - static_cast<int64_t>(T.size())), 'p');
        [[fallthrough]];
      }
      default:
        T += In.StartDelim + (Chance(80) ? CaseVariant(PoolName()) : Plain(Below(6), In)) +
             In.EndDelim;
        break;
    }
  }

  std::mt19937_64 FRandom;
};

// What the engine did, seen from a host.
struct TRecord {
  const ModelInput* Input = nullptr;
  MergeModelResult Seen;
  TMergeStatus Status = msOk;
  int ResultCalls = 0;
  // For a host stream: whether it stood at its end afterwards, or where it stood if that was
  // past its end.
  bool StreamAtEnd = true;
};

inline void QX_CALL OnProgress(TMergeContext Context, int32_t Percent) {
  reinterpret_cast<TRecord*>(Context)->Seen.Progress.push_back(Percent);
}

inline void QX_CALL OnLookup(TMergeContext Context, const char* Name, int32_t Length) {
  auto* Record = reinterpret_cast<TRecord*>(Context);
  const std::string Asked(Name, static_cast<size_t>(Length));
  Record->Seen.Asked.push_back(Asked);
  if (const auto Answer = Record->Input->Host(Asked))
    LookupAnswerRT(Answer->data(), static_cast<int32_t>(Answer->size()));
}

inline void QX_CALL OnResult(TMergeContext Context, const char* Data, int32_t Length) {
  auto* Record = reinterpret_cast<TRecord*>(Context);
  Record->Seen.Output.assign(Data, static_cast<size_t>(Length));
  ++Record->ResultCalls;
}

// The template as a host's stream standing after Prefix.
struct TTextStream {
  TMergeStream Ops;
  std::string Data;
  int64_t Position;

  static int32_t QX_CALL Read(void* Self, void* Buffer, int32_t Count) {
    auto* S = static_cast<TTextStream*>(Self);
    const int64_t N = std::clamp<int64_t>(static_cast<int64_t>(S->Data.size()) - S->Position, 0, Count);
    std::memcpy(Buffer, S->Data.data() + S->Position, static_cast<size_t>(N));
    S->Position += N;
    return static_cast<int32_t>(N);
  }
  static int64_t QX_CALL Seek(void* Self, int64_t Offset, int32_t Origin) {
    auto* S = static_cast<TTextStream*>(Self);
    const int64_t Base = Origin == 0 ? 0 : Origin == 1 ? S->Position : static_cast<int64_t>(S->Data.size());
    return S->Position = Base + Offset;
  }
};

// The template as text, as a host's stream, or as a host's stream that cannot seek (no Seek).
enum class TSource { Text, Stream, Unseekable };

// Where a host's stream stands when the merge begins: before the template, at its start (no
// prefix) or in the middle of what the stream holds (after the prefix); at the end of the
// template; or past that end. At or past the end the rest to merge is empty.
enum class TStand { BeforeTemplate, AtEnd, PastEnd };

struct TRunKind {
  TSource Source;
  TStand Stand;
};

inline constexpr TRunKind kRunKinds[] = {
    {TSource::Text, TStand::BeforeTemplate},   {TSource::Stream, TStand::BeforeTemplate},
    {TSource::Stream, TStand::AtEnd},          {TSource::Stream, TStand::PastEnd},
    {TSource::Unseekable, TStand::BeforeTemplate}, {TSource::Unseekable, TStand::AtEnd},
    {TSource::Unseekable, TStand::PastEnd},
};

inline TRecord RunEngine(const TCase& Case, TSource Source,
                         TStand Stand) {
  const bool FromStream = Source != TSource::Text;
  const ModelInput& In = Case.Input;
  ClearVarsRT();
  for (const auto& [Name, Value] : In.Vars)
    SetVarsRT(Name.data(), static_cast<int32_t>(Name.size()), Value.data(),
              static_cast<int32_t>(Value.size()));
  LookupAnswerRT(In.Answer.data(), static_cast<int32_t>(In.Answer.size()));
  TRecord Record;
  Record.Input = &In;
  TTextStream Stream{{nullptr, &TTextStream::Read, nullptr,
                      Source == TSource::Unseekable ? nullptr : &TTextStream::Seek},
                     Case.Prefix + In.Template, static_cast<int64_t>(Case.Prefix.size())};
  Stream.Ops.Self = &Stream;
  const auto Size = static_cast<int64_t>(Stream.Data.size());
  if (Stand != TStand::BeforeTemplate) Stream.Position = Size + (Stand == TStand::PastEnd ? 3 : 0);
  const int64_t Standing = Stream.Position;
  const TMergeStatus Status = MergeRT(
      FromStream ? srcStream : srcText, dstMemory, In.StartDelim.data(),
      static_cast<int32_t>(In.StartDelim.size()), In.EndDelim.data(),
      static_cast<int32_t>(In.EndDelim.size()), In.Template.data(),
      static_cast<int32_t>(In.Template.size()), nullptr, 0, nullptr, 0, &Stream.Ops, nullptr,
      reinterpret_cast<TMergeContext>(&Record), OnProgress, OnLookup, OnResult);
  Record.Status = Status;
  if (FromStream) Record.StreamAtEnd = Stream.Position == std::max(Size, Standing);
  return Record;
}

inline std::string Escaped(const std::string& Bytes) {
  std::ostringstream Out;
  for (const unsigned char C : Bytes.substr(0, 60)) {
    if (C >= 32 && C < 127)
      Out << C;
    else
      Out << "\\x" << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(C)
          << std::dec;
  }
  if (Bytes.size() > 60) Out << "...(" << Bytes.size() << " bytes)";
  return Out.str();
}

// What the model says a run of the case should see: the model's merge of the template, or of
// nothing for a stream standing at or past its end. An input that cannot seek has no size to
// tell progress by: 100 at the end only.
inline MergeModelResult Expected(const TCase& Case, TRunKind Kind) {
  ModelInput In = Case.Input;
  if (Kind.Stand != TStand::BeforeTemplate) In.Template.clear();
  MergeModelResult Want = RunModel(In);
  if (Kind.Source == TSource::Unseekable) Want.Progress = {100};
  return Want;
}

// True if the engine's run succeeded once and saw what the model expects.
inline bool Agrees(const TRecord& Got, const MergeModelResult& Want) {
  return Got.Status == msOk && Got.ResultCalls == 1 && Got.StreamAtEnd &&
         Got.Seen.Output == Want.Output && Got.Seen.Progress == Want.Progress &&
         Got.Seen.Asked == Want.Asked;
}

inline std::string RunName(TRunKind Kind) {
  std::string Name = Kind.Source == TSource::Text     ? " (text"
                     : Kind.Source == TSource::Stream ? " (host stream"
                                                      : " (host stream without Seek";
  if (Kind.Stand == TStand::AtEnd) Name += ", standing at its end";
  if (Kind.Stand == TStand::PastEnd) Name += ", standing past its end";
  return Name + ")";
}

// Each case in each kind of run against the model: a line on each of the first few that
// differ, and how many did.
template <typename TReport>
int CountDisagreements(const std::vector<TCase>& Cases, TReport&& Report) {
  int Failures = 0;
  for (const TCase& Case : Cases) {
    for (const TRunKind Kind : kRunKinds) {
      const TRecord Got = RunEngine(Case, Kind.Source, Kind.Stand);
      const MergeModelResult Want = Expected(Case, Kind);
      if (Agrees(Got, Want)) continue;
      if (++Failures <= 5)
        Report(RunName(Kind) + ": start \"" + Escaped(Case.Input.StartDelim) + "\", end \"" +
               Escaped(Case.Input.EndDelim) + "\", template \"" + Escaped(Case.Input.Template) +
               "\"\n  output " + Escaped(Got.Seen.Output) + "\n  model  " +
               Escaped(Want.Output));
    }
  }
  return Failures;
}

}  // namespace qelsorbx::model

#endif

// The merge loop from a memory stream for field densities from none to one field every 8 bytes;
// the lookup cost for tables of 10 to 100,000 variables; the calls a merge makes on a host's
// streams; and whole merges from text to memory, small and large, one after another.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

#include "BenchText.h"
#include "MergeCall.h"
#include "ModuleState.h"
#include "merge/MergeStreams.h"
#include "streams/MemoryStream.h"

namespace {

using qelsorbx::TMemoryStream;

struct TTable {
  explicit TTable(size_t Count)
      : Comparer(qelsorbx::platform::UserLocaleComparer()), Vars(*Comparer),
        Names(qxbench::VarNames(Count)) {
    for (const std::string& Name : Names) Vars.SetVar(Name, "v" + Name.substr(3));
  }
  std::unique_ptr<qelsorbx::platform::TNameComparer> Comparer;
  qelsorbx::TQelSorbentixVars Vars;
  std::vector<std::string> Names;
};

// An output that keeps nothing, so the loop is timed without the growth of a memory output.
class TDiscard final : public qelsorbx::TOutputStream {
 public:
  void WriteBuffer(const void* Buffer, int64_t Count) override {
    benchmark::DoNotOptimize(Buffer);
    FSize += Count;
  }

 private:
  int64_t FSize = 0;
};

void Merge(benchmark::State& State, const TTable& Table, const std::string& Text) {
  qelsorbx::TMergeHost Host;
  Host.Vars = &Table.Vars;
  const auto Fields = static_cast<int64_t>(std::count(Text.begin(), Text.end(), '>') / 2);
  TMemoryStream Input(Text);
  for (auto _ : State) {
    TDiscard Output;
    Input.SetPosition(0);
    qelsorbx::MergeStreams(Input, Output, "<<", ">>", Host);
  }
  State.SetBytesProcessed(State.iterations() * static_cast<int64_t>(Text.size()));
  State.counters["fields/s"] = benchmark::Counter(
      static_cast<double>(Fields * State.iterations()), benchmark::Counter::kIsRate);
  State.counters["ns/field"] = benchmark::Counter(
      static_cast<double>(Fields * State.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

// Arg: bytes per field (0: no fields), 4 MiB of template, 100 names.
void BM_MergeDensity(benchmark::State& State) {
  const TTable Table(100);
  Merge(State, Table, qxbench::FieldText(4 << 20, static_cast<size_t>(State.range(0)),
                                         Table.Names));
}

// Arg: variables in the table, every one of them used; a field every 48 bytes.
void BM_MergeLookup(benchmark::State& State) {
  const TTable Table(static_cast<size_t>(State.range(0)));
  Merge(State, Table, qxbench::FieldText(4 << 20, 48, Table.Names));
}

// Arg: variables set into an empty table, as SetVarsRT sets them.
void BM_SetVars(benchmark::State& State) {
  const auto Names = qxbench::VarNames(static_cast<size_t>(State.range(0)));
  for (auto _ : State) {
    TTable Table(0);
    for (const std::string& Name : Names) Table.Vars.SetVar(Name, "value");
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

// A host stream over memory that counts the calls made on it and the smallest piece asked.
struct TCountedStream {
  std::string Data;
  int64_t Position = 0;
  int64_t Reads = 0, Writes = 0, Seeks = 0;
  int32_t SmallestRead = INT32_MAX, SmallestWrite = INT32_MAX;

  static int32_t Read(void* Self, void* Buffer, int32_t Count) {
    auto& S = *static_cast<TCountedStream*>(Self);
    ++S.Reads;
    S.SmallestRead = std::min(S.SmallestRead, Count);
    const auto N = static_cast<int32_t>(
        std::clamp<int64_t>(static_cast<int64_t>(S.Data.size()) - S.Position, 0, Count));
    std::memcpy(Buffer, S.Data.data() + S.Position, static_cast<size_t>(N));
    S.Position += N;
    return N;
  }
  static int32_t Write(void* Self, const void* Buffer, int32_t Count) {
    auto& S = *static_cast<TCountedStream*>(Self);
    ++S.Writes;
    S.SmallestWrite = std::min(S.SmallestWrite, Count);
    S.Data.append(static_cast<const char*>(Buffer), static_cast<size_t>(Count));
    S.Position += Count;
    return Count;
  }
  static int64_t Seek(void* Self, int64_t Offset, int32_t Origin) {
    auto& S = *static_cast<TCountedStream*>(Self);
    ++S.Seeks;
    const int64_t Base[] = {0, S.Position, static_cast<int64_t>(S.Data.size())};
    return S.Position = Base[Origin] + Offset;
  }
  TMergeStream Interface() { return {this, Read, Write, Seek}; }
};

// Arg: bytes per field. 16 MiB through srcStream and dstStream; the counters are per merge.
void BM_HostStreamCalls(benchmark::State& State) {
  qelsorbx::TModuleState Module;
  for (const std::string& Name : qxbench::VarNames(100)) Module.MergeVars.SetVar(Name, "value");
  const std::string Text =
      qxbench::FieldText(16 << 20, static_cast<size_t>(State.range(0)), qxbench::VarNames(100));
  TCountedStream In, Out;
  for (auto _ : State) {
    In = TCountedStream{Text};
    Out = TCountedStream{};
    TMergeStream Source = In.Interface(), Target = Out.Interface();
    qelsorbx::TMergeRequest Request;
    Request.SourceKind = srcStream;
    Request.TargetKind = dstStream;
    Request.StartDelim = "<<";
    Request.EndDelim = ">>";
    Request.SourceStream = &Source;
    Request.TargetStream = &Target;
    Module.AbortRequest.BeginMerge();
    qelsorbx::RunMerge(Request, Module);
    Module.AbortRequest.EndMerge();
  }
  State.SetBytesProcessed(State.iterations() * static_cast<int64_t>(Text.size()));
  State.counters["in.reads"] = static_cast<double>(In.Reads);
  State.counters["in.seeks"] = static_cast<double>(In.Seeks);
  State.counters["in.min_read"] = In.SmallestRead;
  State.counters["out.writes"] = static_cast<double>(Out.Writes);
  State.counters["out.seeks"] = static_cast<double>(Out.Seeks);
  State.counters["out.min_write"] = Out.SmallestWrite;
}

void QX_CALL KeepResult(TMergeContext Context, const char*, int32_t DataLen) {
  *reinterpret_cast<int32_t*>(Context) = DataLen;
}

// Arg: bytes of template, a field every 256 bytes, merged from text to memory as MergeRT does:
// the library's copy of the text, the output, the result handed back; each merge after the last.
void BM_MemoryMerges(benchmark::State& State) {
  qelsorbx::TModuleState Module;
  for (const std::string& Name : qxbench::VarNames(100)) Module.MergeVars.SetVar(Name, "value");
  const std::string Text =
      qxbench::FieldText(static_cast<size_t>(State.range(0)), 256, qxbench::VarNames(100));
  int32_t Length = 0;
  for (auto _ : State) {
    qelsorbx::TMergeRequest Request;
    Request.StartDelim = "<<";
    Request.EndDelim = ">>";
    Request.SourceText = qelsorbx::TByteBuffer(Text);
    Request.Context = reinterpret_cast<TMergeContext>(&Length);
    Request.OnResult = KeepResult;
    Module.AbortRequest.BeginMerge();
    qelsorbx::RunMerge(Request, Module);
    Module.AbortRequest.EndMerge();
  }
  benchmark::DoNotOptimize(Length);
  State.SetBytesProcessed(State.iterations() * static_cast<int64_t>(Text.size()));
}

}  // namespace

BENCHMARK(BM_MemoryMerges)->Arg(2 << 10)->Arg(64 << 10)->Arg(1 << 20)->Arg(8 << 20)->Arg(40000000);
BENCHMARK(BM_MergeDensity)->Arg(0)->Arg(8)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(4096);
BENCHMARK(BM_MergeLookup)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_SetVars)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostStreamCalls)->Arg(14)->Arg(4096)->Unit(benchmark::kMillisecond);

// The delimiter search over a memory stream: bytes searched per second for each delimiter
// length, with a first byte that the text never holds (the scan alone) and one it holds often
// (a comparison at every candidate).
#include <benchmark/benchmark.h>

#include "BenchText.h"
#include "merge/FindDelimiter.h"
#include "streams/MemoryStream.h"

namespace {

void FindAtEnd(benchmark::State& State, char First) {
  const auto Length = static_cast<size_t>(State.range(0));
  const std::string Delimiter = First + std::string(Length - 1, '#');
  qelsorbx::TMemoryStream Stream(qxbench::PlainText(1 << 20) + Delimiter);
  for (auto _ : State) {
    Stream.SetPosition(0);
    if (!qelsorbx::FindDelimiter(Stream, Delimiter)) State.SkipWithError("not found");
  }
  State.SetBytesProcessed(State.iterations() * Stream.Size());
}

void BM_FindDelimiterRareFirstByte(benchmark::State& State) { FindAtEnd(State, '<'); }
void BM_FindDelimiterCommonFirstByte(benchmark::State& State) { FindAtEnd(State, 'e'); }

// Many short searches, as the merge makes them in dense templates.
void BM_FindDelimiterShortHops(benchmark::State& State) {
  const auto Spacing = static_cast<size_t>(State.range(0));
  std::string Text;
  while (Text.size() < (1 << 20)) Text += qxbench::PlainText(Spacing - 2, 3) + "<<";
  qelsorbx::TMemoryStream Stream(Text);
  const std::string Delimiter = "<<";
  int64_t Found = 0;
  for (auto _ : State) {
    Stream.SetPosition(0);
    while (qelsorbx::FindDelimiter(Stream, Delimiter)) ++Found;
  }
  State.SetBytesProcessed(State.iterations() * Stream.Size());
  State.counters["finds/s"] = benchmark::Counter(static_cast<double>(Found),
                                                 benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_FindDelimiterRareFirstByte)->Arg(1)->Arg(2)->Arg(16)->Arg(1500);
BENCHMARK(BM_FindDelimiterCommonFirstByte)->Arg(2)->Arg(16)->Arg(1500);
BENCHMARK(BM_FindDelimiterShortHops)->Arg(8)->Arg(64)->Arg(4096);

#include "Progress.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "Interrupt.h"
#include "System.h"

namespace qxtool {
namespace {

constexpr auto kDelay = std::chrono::milliseconds(500);
constexpr auto kRedraw = std::chrono::milliseconds(100);
constexpr int kTailRoom = 54;
constexpr int kMinBar = 10;
constexpr int kMinLabel = 16;

std::string Amount(double Value, TProgressUnit Unit) {
  char Text[32];
  if (Unit == TProgressUnit::Rows) {
    std::snprintf(Text, sizeof Text, "%.0f", Value);
    return Text;
  }
  static const char* const Units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int U = 0;
  while (Value >= 1024 && U < 4) {
    Value /= 1024;
    ++U;
  }
  std::snprintf(Text, sizeof Text, U == 0 ? "%.0f %s" : "%.1f %s", Value, Units[U]);
  return Text;
}

std::string Clock(double Seconds) {
  const auto Whole = static_cast<int64_t>(Seconds + 0.5);
  char Text[32];
  if (Whole >= 3600)
    std::snprintf(Text, sizeof Text, "%" PRId64 ":%02d:%02d", Whole / 3600,
                  static_cast<int>(Whole / 60 % 60), static_cast<int>(Whole % 60));
  else
    std::snprintf(Text, sizeof Text, "%d:%02d", static_cast<int>(Whole / 60),
                  static_cast<int>(Whole % 60));
  return Text;
}

// The end of Label in at most Room bytes, "..." before it: a file's name says most at its end.
std::string LabelEnd(const std::string& Label, size_t Room) {
  if (Label.size() <= Room) return Label;
  if (Room <= 3) return std::string(Room, '.');
  size_t From = Label.size() - (Room - 3);
  while (From < Label.size() && (static_cast<unsigned char>(Label[From]) & 0xC0) == 0x80) ++From;
  return "..." + Label.substr(From);
}

int TerminalWidth() {
  const int Columns = TerminalColumns(STDERR_FILENO);
  return Columns > 0 ? Columns : 80;
}

}  // namespace

TProgressBar::TProgressBar(TProgressMode Mode, bool OutputOnTerminal, std::string Label,
                           TProgressUnit Unit)
    : FMode(Mode), FLabel(std::move(Label)), FUnit(Unit) {
  FAllowed = Mode == TProgressMode::Always ||
             (Mode == TProgressMode::Auto && isatty(STDERR_FILENO) && !OutputOnTerminal);
}

TProgressBar::~TProgressBar() { Abandon(); }

void TProgressBar::Start(int64_t Total) {
  if (!FStarted) FBegin = TClock::now();
  FStarted = true;
  FTotal = Total;
  FDone = 0;
}

void TProgressBar::UpdatePercent(int32_t Percent) {
  FPercent = Percent;
  FDone = FTotal / 100 * Percent + FTotal % 100 * Percent / 100;
  Redraw();
}

void TProgressBar::Update(int64_t Done) {
  FDone = Done;
  FPercent = FTotal > 0 ? static_cast<int32_t>(std::min(Done, FTotal) * 100 / FTotal) : 100;
  Redraw();
}

void TProgressBar::Redraw() {
  if (!FAllowed) return;
  const auto Now = TClock::now();
  if (!FShown && FMode == TProgressMode::Auto && Now - FBegin < kDelay) return;
  if (FShown && Now - FLastDraw < kRedraw) return;
  Draw(false);
}

void TProgressBar::Finish() {
  // Forced, the bar shows at least its final state, however short the work.
  if (!FShown && FMode != TProgressMode::Always) return;
  if (FTotal >= 0) FDone = FTotal;
  FPercent = 100;
  Draw(true);
  std::fputc('\n', stderr);
  FShown = false;
  SetErrorLineOpen(false);
}

void TProgressBar::Abandon() {
  if (!FShown) return;
  std::fputc('\n', stderr);
  FShown = false;
  SetErrorLineOpen(false);
}

void TProgressBar::Draw(bool Final) {
  const auto Now = TClock::now();
  FLastDraw = Now;
  FShown = true;
  const double Seconds = std::chrono::duration<double>(Now - FBegin).count();
  const auto Done = static_cast<double>(FDone), Total = static_cast<double>(FTotal);
  const double Fraction = FPercent / 100.0;
  const double Rate = Seconds > 0 ? Done / Seconds : 0;
  const int Columns = TerminalWidth();
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "literal" + string here.
  if (FTotal < 0) {
    // Of unknown size: what has gone through, how fast and for how long.
    std::string Line = " ";
    Line.append(Amount(Done, FUnit)).append("  ").append(Amount(Rate, FUnit)).append("/s  ");
    Line.append(Final ? "in " : "").append(Clock(Seconds));
    const int LabelRoom = Columns - 1 - static_cast<int>(Line.size());
    Line.insert(0, LabelEnd(FLabel, static_cast<size_t>(std::max(LabelRoom, kMinLabel))));
    return Show(Line, Columns);
  }
  std::string Tail = " ";
  Tail.append(Amount(Done, FUnit)).append(" / ").append(Amount(Total, FUnit));
  if (FUnit == TProgressUnit::Rows) Tail.append(" rows");
  Tail.append("  ").append(Amount(Rate, FUnit));
  Tail.append(FUnit == TProgressUnit::Rows ? " rows/s" : "/s");
  if (Final)
    Tail.append("  in ").append(Clock(Seconds));
  else
    Tail.append("  ETA ").append(Rate > 0 ? Clock((Total - Done) / Rate) : "--:--");
  char Percent[8];
  std::snprintf(Percent, sizeof Percent, "%3d%%", FPercent);
  // The line stays narrower than the terminal: one that wrapped could not be drawn again in place.
  // The label gives way first, down to its last kMinLabel bytes, then the end of the line.
  const std::string Rest = std::string(" ") + Percent + " [";
  const int LabelRoom = Columns - 1 - static_cast<int>(Rest.size()) - kMinBar - 1 - static_cast<int>(Tail.size());
  const std::string Head = LabelEnd(FLabel, static_cast<size_t>(std::max(LabelRoom, kMinLabel))) + Rest;
  // Room is kept for the longest tail, so the bar keeps its length while the numbers change.
  const int Width = std::clamp(Columns - static_cast<int>(Head.size()) - kTailRoom, kMinBar, 50);
  const int Filled = static_cast<int>(Fraction * Width);
  std::string Line = Head + std::string(static_cast<size_t>(Filled), '#');
  Line.resize(Head.size() + static_cast<size_t>(Width), '.');
  Line += "]" + Tail;
  Show(Line, Columns);
}

void TProgressBar::Show(std::string Line, int Columns) {
  Line.resize(std::min(Line.size(), static_cast<size_t>(std::max(Columns - 1, 1))));
  // Marked open before it is written: a signal that lands right after the write must end it.
  SetErrorLineOpen(true);
  // \r and erase-to-end keep the bar on one line as it shrinks or grows.
  std::fprintf(stderr, "\r%s\x1b[K", Line.c_str());
  std::fflush(stderr);
}

}  // namespace qxtool

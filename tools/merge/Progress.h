// The progress bar on standard error: percent, amount done, rate and time left.
#ifndef QELSORBX_TOOLS_PROGRESS_H
#define QELSORBX_TOOLS_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

namespace qxtool {

enum class TProgressMode { Auto, Always, Never };
enum class TProgressUnit { Bytes, Rows };

class TProgressBar {
 public:
  // Auto shows the bar once the work has taken half a second, and only when standard error is a
  // terminal that the output does not go to (OutputOnTerminal).
  TProgressBar(TProgressMode Mode, bool OutputOnTerminal, std::string Label, TProgressUnit Unit);
  ~TProgressBar();

  // Starts one piece of work of Total units (the clock runs from the first Start); a Total below
  // 0 is not known, and the bar shows the amount done and the rate, without a percent.
  void Start(int64_t Total);
  // Done units of the current piece; redraws at most ten times a second.
  void Update(int64_t Done);
  // The same, as the percent of the piece done.
  void UpdatePercent(int32_t Percent);
  // Draws the final state and ends the line, if the bar is shown.
  void Finish();
  // Ends the bar's line so that an error message starts on a line of its own.
  void Abandon();

 private:
  void Redraw();
  void Draw(bool Final);
  // Draws Line, cut to the terminal's Columns, over the last one.
  void Show(std::string Line, int Columns);

  using TClock = std::chrono::steady_clock;
  TProgressMode FMode;
  std::string FLabel;
  TProgressUnit FUnit;
  TClock::time_point FBegin;
  TClock::time_point FLastDraw;
  int64_t FTotal = 0;
  int64_t FDone = 0;
  int32_t FPercent = 0;
  bool FAllowed = false;
  bool FStarted = false;
  bool FShown = false;
};

}  // namespace qxtool

#endif

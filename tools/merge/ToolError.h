// Failures of the command-line tool: each carries the exit status the tool ends with.
#ifndef QELSORBX_TOOLS_TOOLERROR_H
#define QELSORBX_TOOLS_TOOLERROR_H

#include <stdexcept>
#include <string>

namespace qxtool {

// The documented exit statuses; a signal that stops the tool adds 128 + its number.
enum TExitStatus : int {
  exOk = 0,
  exMissingField = 1,  // --missing=error met a field without a value
  exUsage = 2,         // the command line is wrong
  exInput = 3,         // the template cannot be read
  exOutput = 4,        // an output cannot be created or written
  exData = 5,          // a --vars or --data file is unreadable or malformed, or an output path is refused
  exMemory = 6,        // memory ran out
  exInternal = 7       // anything else the library reports
};

class TToolError : public std::runtime_error {
 public:
  TToolError(int Status, const std::string& Message) : std::runtime_error(Message), FStatus(Status) {}
  int Status() const noexcept { return FStatus; }

 private:
  int FStatus;
};

// The text of an errno value.
std::string ErrnoText(int Error);

// Message with its line breaks and other control bytes shown as spaces: errors are one line.
std::string OneLine(std::string Message);

}  // namespace qxtool

#endif

// Failures of the command-line tool: each carries the exit status the tool ends with.
#ifndef QELSORBX_TOOLS_TOOLERROR_H
#define QELSORBX_TOOLS_TOOLERROR_H

#include <stdexcept>
#include <string>
#include <string_view>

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
  // An empty Message ends the tool with Status and prints nothing.
  TToolError(int Status, const std::string& Message) : std::runtime_error(Message), FStatus(Status) {}
  int Status() const noexcept { return FStatus; }

 private:
  int FStatus;
};

// The text of an errno value.
std::string ErrnoText(int Error);

// "File: cannot Verb: reason", the form of every failure of the system on a file.
std::string FileFailure(const std::string& File, const std::string& Verb, int Error);

// The failure to write the output Name: "Name: cannot write: reason", or for a pipe that its
// reader closed a quiet end with the status a SIGPIPE gives, as other tools end there.
TToolError WriteFailure(const std::string& Name, int Error);

// Text cut to at most Max bytes, before a UTF-8 character, with "..." after it: messages quote
// names, values and paths of any length in a line a user can read.
std::string Shortened(std::string_view Text, size_t Max = 200);

// Message with its line breaks and other control bytes shown as spaces: errors are one line.
std::string OneLine(std::string Message);

// Prints "qelsorbx-merge: Message" as one line on standard error, after what standard output holds.
void ReportError(const std::string& Message);

// The same for a warning or a notice, unless warnings are silenced (--quiet).
void ReportWarning(const std::string& Message);
void SilenceWarnings();

}  // namespace qxtool

#endif

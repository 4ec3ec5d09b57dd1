/*
 * Builds the texts and exit statuses of the tool's failures and prints them on standard error,
 * each cut in length and then flattened to one line. Warnings take the same path until the
 * process-wide flag is set.
 */
#include "ToolError.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Files.h"
#include "System.h"

namespace qxtool {
namespace {

bool GWarningsSilenced = false;

}  // namespace

std::string ErrnoText(int Error) { return std::strerror(Error); }

std::string FileFailure(const std::string& File, const std::string& Verb, int Error) {
  return File + ": cannot " + Verb + ": " + ErrnoText(Error);
}

TToolError WriteFailure(const std::string& Name, int Error) {
  if (ReaderGone(Error)) return TToolError(128 + kBrokenPipeSignal, {});
  return TToolError(exOutput, FileFailure(Name, "write", Error));
}

std::string Shortened(std::string_view Text, size_t Max) {
  if (Text.size() <= Max) return std::string(Text);
  // Text[Cut] is the first byte dropped, and exists because Text is longer than Max. "aé" cut to 2
  // would split the two-byte é, so Cut moves back to 1 and the result is "a...".
  size_t Cut = Max;
  while (Cut > 0 && (static_cast<unsigned char>(Text[Cut]) & 0xC0) == 0x80) --Cut;
  return std::string(Text.substr(0, Cut)) + "...";
}

std::string OneLine(std::string Message) {
  for (char& C : Message)
    if (static_cast<unsigned char>(C) < 0x20 || C == 0x7f) C = ' ';
  return Message;
}

void ReportError(const std::string& Message) {
  std::fflush(stdout);
  // Whatever a message quotes, it stays a line of readable length.
  std::fprintf(stderr, "qelsorbx-merge: %s\n", OneLine(Shortened(Message, 2000)).c_str());
}

void ReportWarning(const std::string& Message) {
  if (!GWarningsSilenced) ReportError(Message);
}

void SilenceWarnings() { GWarningsSilenced = true; }

}  // namespace qxtool

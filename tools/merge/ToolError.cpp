#include "ToolError.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace qxtool {

std::string ErrnoText(int Error) { return std::strerror(Error); }

TToolError WriteFailure(const std::string& Name, int Error) {
  if (Error == EPIPE) return TToolError(128 + SIGPIPE, {});
  return TToolError(exOutput, "cannot write " + Name + ": " + ErrnoText(Error));
}

std::string OneLine(std::string Message) {
  for (char& C : Message)
    if (static_cast<unsigned char>(C) < 0x20 || C == 0x7f) C = ' ';
  return Message;
}

void ReportError(const std::string& Message) {
  std::fflush(stdout);
  std::fprintf(stderr, "qelsorbx-merge: %s\n", OneLine(Message).c_str());
}

}  // namespace qxtool

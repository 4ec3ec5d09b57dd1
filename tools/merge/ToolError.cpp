#include "ToolError.h"

#include <cstring>

namespace qxtool {

std::string ErrnoText(int Error) { return std::strerror(Error); }

std::string OneLine(std::string Message) {
  for (char& C : Message)
    if (static_cast<unsigned char>(C) < 0x20 || C == 0x7f) C = ' ';
  return Message;
}

}  // namespace qxtool

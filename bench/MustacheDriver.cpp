// Renders a {{name}} template with a header-only mustache library: the whole template and the
// whole output are held in memory, as that library requires.
//   qx_mustache VARS TEMPLATE OUTPUT
#include <kainjow/mustache.hpp>

#include "PeerDrivers.h"

int main(int Argc, char** Argv) {
  if (Argc != 4) {
    std::fprintf(stderr, "usage: qx_mustache VARS TEMPLATE OUTPUT\n");
    return 2;
  }
  kainjow::mustache::data Data;
  for (const auto& [Name, Value] : qxbench::ReadVars(Argv[1])) Data.set(Name, Value);
  kainjow::mustache::mustache Template(qxbench::ReadWholeFile(Argv[2]));
  if (!Template.is_valid()) {
    std::fprintf(stderr, "%s\n", Template.error_message().c_str());
    return 1;
  }
  return qxbench::WriteWholeFile(Argv[3], Template.render(Data)) ? 0 : 1;
}

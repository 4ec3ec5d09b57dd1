// Expands a {{name}} template with a dictionary-based template library, whitespace kept.
//   qx_ctemplate VARS TEMPLATE OUTPUT
#include <ctemplate/template.h>

#include "PeerDrivers.h"

int main(int Argc, char** Argv) {
  if (Argc != 4) {
    std::fprintf(stderr, "usage: qx_ctemplate VARS TEMPLATE OUTPUT\n");
    return 2;
  }
  ctemplate::TemplateDictionary Dictionary("bench");
  for (const auto& [Name, Value] : qxbench::ReadVars(Argv[1])) Dictionary.SetValue(Name, Value);
  const std::string Text = qxbench::ReadWholeFile(Argv[2]);
  std::string Output;
  if (!ctemplate::StringToTemplateCache("bench", Text, ctemplate::DO_NOT_STRIP) ||
      !ctemplate::ExpandTemplate("bench", ctemplate::DO_NOT_STRIP, &Dictionary, &Output))
    return 1;
  return qxbench::WriteWholeFile(Argv[3], Output) ? 0 : 1;
}

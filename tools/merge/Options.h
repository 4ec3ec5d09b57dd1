// The command line of qelsorbx-merge.
#ifndef QELSORBX_TOOLS_OPTIONS_H
#define QELSORBX_TOOLS_OPTIONS_H

#include <optional>
#include <string>
#include <vector>

#include "Merge.h"
#include "Progress.h"
#include "Variables.h"

namespace qxtool {

struct TOptions {
  std::string Template = "-";
  std::string Output = "-";  // a file, "-", or with DataFile a pattern
  TMergeSettings Settings;
  std::vector<TSource> Sources;  // --set, --vars..., --env and --data, in their order
  bool ListFields = false;
  bool Check = false;  // only tell which fields have no value
  std::string DataFile;
  char CsvDelimiter = ',';
  std::string Separator;  // between the records of one combined document
  int Jobs = 1;
  TProgressMode Progress = TProgressMode::Auto;
  bool Quiet = false;  // no warnings or notices
};

// Parses the command line and reads the --vars files. Returns nothing when it has printed the
// help or the version. Throws TToolError: exUsage for the command line, exData for a file.
std::optional<TOptions> ParseOptions(int Argc, char** Argv);

}  // namespace qxtool

#endif

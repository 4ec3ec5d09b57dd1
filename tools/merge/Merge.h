// One merge through the library's C interface, and the listing of a template's fields.
#ifndef QELSORBX_TOOLS_MERGE_H
#define QELSORBX_TOOLS_MERGE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "VarSources.h"

namespace qxtool {

// Where variables come from, in the order of the command line: later ones override earlier
// ones. Data marks where the fields of a --data record take their turn, Env where the
// environment's variables do.
enum class TSourceKind { Vars, Data, Env };

struct TSource {
  TSourceKind Kind = TSourceKind::Vars;
  std::vector<TVar> Vars;
};

// Empties the library's variable table and fills it from Sources; Header and Record, when
// given, are the --data record that Data sources stand for.
void SetVariables(const std::vector<TSource>& Sources, const std::vector<std::string>* Header,
                  const std::vector<std::string>* Record);

enum class TMissing { Empty, Keep, Error };

struct TMergeSettings {
  std::string StartDelim = "<<";
  std::string EndDelim = ">>";
  TMissing Missing = TMissing::Empty;
};

// A template: a named file, or an open seekable descriptor read from Offset on (standard input,
// spooled when it is a pipe). The descriptor is read with pread, so processes that share it do
// not disturb one another.
struct TTemplate {
  std::string Name;  // the file, or "standard input"
  int Fd = -1;       // -1: the file Name, opened by the library
  int64_t Offset = 0;
};

// Opens standard input as a template: directly when it is a regular file, else copied to an
// unlinked temporary file, so that nothing is left behind however the tool ends.
TTemplate StandardInputTemplate();

// The template's size in bytes (what the progress percent is of).
int64_t TemplateSize(const TTemplate& Template);

// Merges Template into OutputFd with the variables already set. OnPercent hears the library's
// progress. Throws TToolError with the library's message, or the tool's own for a missing field
// (exMissingField), a failed write or a signal.
void MergeTemplate(const TTemplate& Template, const TMergeSettings& Settings, int OutputFd,
                   const std::string& OutputName, const std::function<void(int32_t)>& OnPercent);

// The distinct field names of Template in order of first use, as the library matches them
// (letter case aside, the first spelling). Leaves the variable table empty.
std::vector<std::string> ListFields(const TTemplate& Template, const TMergeSettings& Settings);

// The distinct names of Template's fields that the variables already set lack, in order of
// first use. Writes nothing; the missing names are left set, to the empty value.
std::vector<std::string> MissingFields(const TTemplate& Template, const TMergeSettings& Settings);

}  // namespace qxtool

#endif

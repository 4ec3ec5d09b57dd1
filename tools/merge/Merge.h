// One merge of a template through the library's C interface, and the listing of its fields.
#ifndef QELSORBX_TOOLS_MERGE_H
#define QELSORBX_TOOLS_MERGE_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Template.h"

namespace qxtool {

enum class TMissing { Empty, Keep, Error };

struct TMergeSettings {
  std::string StartDelim = "<<";
  std::string EndDelim = ">>";
  TMissing Missing = TMissing::Empty;
  bool Trim = false;  // white space around a name inside the delimiters is not part of it
};

// Merges Template into OutputFd with the variables already set. OnPercent hears the library's
// progress. Throws TToolError with the library's message, or the tool's own for a missing field
// (exMissingField, "FILE:LINE:COLUMN: no value for field ..."), a failed write or a signal.
// Unless the template was reviewed already, warns of what ReviewFields tells once the merge has
// found a name that looks like a typo, or no field at all; with --missing=error such a name
// stops the merge as a missing field does.
// OnRead hears how many bytes of a pipe, whose size is unknown, were read so far.
void MergeTemplate(const TTemplate& Template, const TMergeSettings& Settings, int OutputFd,
                   const std::string& OutputName, const std::function<void(int32_t)>& OnPercent,
                   const std::function<void(int64_t)>& OnRead = {});

// The distinct field names of Template in order of first use, as the library matches them
// (letter case aside, the first spelling; with Trim, without white space at their ends). Leaves
// the variable table empty.
std::vector<std::string> ListFields(const TTemplate& Template, const TMergeSettings& Settings);

// The distinct names of Template's fields that the variables already set lack, in order of
// first use, as they stand between the delimiters. Writes nothing; the missing names are left
// set, to the empty value.
std::vector<std::string> MissingFields(const TTemplate& Template, const TMergeSettings& Settings);

// The fields of Template as the tool reads them, read once and kept (a pipe's as it was merged).
const TFieldMap& FieldsOf(const TTemplate& Template, const TMergeSettings& Settings);

// Tells, as warnings or when Strict as errors, each field name of Template that looks like a typo
// ("t.txt:1:8: warning: field name ... spans 2 lines; is an end delimiter missing?"), and when it
// has no field at all but fields of other common delimiters, the --start and --end that would
// match them. Returns whether it told anything (also when warnings are silenced).
bool ReviewFields(const TTemplate& Template, const TMergeSettings& Settings, bool Strict);

// "FILE:LINE:COLUMN: no value for field "Name"", the place that of the name's first field.
std::string NoValueMessage(const TTemplate& Template, const TMergeSettings& Settings, std::string_view Name);

}  // namespace qxtool

#endif

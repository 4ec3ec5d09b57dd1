// One merge of a template through the library's C interface, and the listing of its fields.
#ifndef QELSORBX_TOOLS_MERGE_H
#define QELSORBX_TOOLS_MERGE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Template.h"

namespace qxtool {

enum class TMissing { Empty, Keep, Error };

struct TMergeSettings {
  std::string StartDelim = "<<";
  std::string EndDelim = ">>";
  TMissing Missing = TMissing::Empty;
};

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

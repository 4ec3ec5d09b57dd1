// Variables from files: KEY=VALUE lines and JSON objects of strings.
#ifndef QELSORBX_TOOLS_VARSOURCES_H
#define QELSORBX_TOOLS_VARSOURCES_H

#include <string>
#include <string_view>
#include <vector>

namespace qxtool {

struct TVar {
  std::string Name;
  std::string Value;
  bool operator==(const TVar&) const = default;
};

// One NAME=VALUE a line; blank lines and lines whose first non-blank byte is '#' are skipped.
// Blanks around the name and the value are dropped; a value in double quotes keeps its blanks and
// has its C-style escapes decoded. A CR before the line end is dropped. Throws TToolError
// (exData) as "File:line: problem".
std::vector<TVar> ParseVarLines(std::string_view Text, const std::string& File);

// A JSON object whose every member is a string, in the order of the file. Throws TToolError
// (exData) as "File: problem".
std::vector<TVar> ParseVarJson(std::string_view Text, const std::string& File);

// The whole content of a file; throws TToolError with Status naming what cannot be read.
std::string ReadWholeFile(const std::string& File, int Status);

// Reads File as JSON when Json is set or its name ends in ".json" (any case), else as lines.
std::vector<TVar> ReadVarFile(const std::string& File, bool Json);

}  // namespace qxtool

#endif

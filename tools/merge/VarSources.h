// Variables from files: NAME=VALUE lines, JSON and YAML.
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

enum class TVarFormat { ByName, Lines, Json, Yaml };

// A dotenv file (the grammar is in docs/TOOL.md): NAME=VALUE lines, "export " before a name
// ignored, blank lines and '#' comments skipped. An unquoted value ends at the line end or at a
// '#' after white space, its blanks at either end dropped; single quotes are literal; double
// quotes decode \n \r \t \" and \\. Quoted values may span lines. A CR before a line end is
// dropped. Throws TToolError (exData) as "File:line: problem".
std::vector<TVar> ParseVarLines(std::string_view Text, const std::string& File);

// A JSON object, in the order of the file. Strings are taken as they are, numbers and booleans
// as JSON writes them, null as the empty value; members of nested objects are named
// "outer.inner", items of arrays "name.0", "name.1"... Throws TToolError (exData) as
// "File:line: problem".
std::vector<TVar> ParseVarJson(std::string_view Text, const std::string& File);

// A YAML mapping, under the same rules as JSON: scalars as they are written, null as the empty
// value, nested mappings and sequences as dotted names. An empty document has no variables.
std::vector<TVar> ParseVarYaml(std::string_view Text, const std::string& File);

// The name of File in messages: "standard input" for "-".
std::string DisplayName(const std::string& File);

// The whole content of a file, or of standard input for "-"; throws TToolError with Status
// naming what cannot be read and why.
std::string ReadWholeFile(const std::string& File, int Status);

// Reads File in Format; ByName picks JSON for a name ending in ".json", YAML for ".yaml" and
// ".yml" (any case), and lines otherwise.
std::vector<TVar> ReadVarFile(const std::string& File, TVarFormat Format);

}  // namespace qxtool

#endif

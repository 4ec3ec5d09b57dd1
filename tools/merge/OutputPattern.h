// File names for batch merges: a pattern such as "letters/{id}.txt" with column names in braces.
#ifndef QELSORBX_TOOLS_OUTPUTPATTERN_H
#define QELSORBX_TOOLS_OUTPUTPATTERN_H

#include <string>
#include <string_view>
#include <vector>

namespace qxtool {

class TOutputPattern {
 public:
  // Parses Pattern: "{name}" stands for a column, "{{" and "}}" for single braces. The output
  // folder is the pattern's text before its first field up to the last '/' in it ("." when there
  // is none). Throws TToolError (exUsage) for unbalanced braces or an empty name.
  explicit TOutputPattern(std::string_view Pattern);

  // Ties each field to its column of Header: the same name, or else the only one that equals it
  // letter case aside (ASCII). Throws TToolError (exUsage) naming a field that has no column.
  void Bind(const std::vector<std::string>& Header, const std::string& DataFile);

  // The path for one record. A value holding a control character (a zero byte or a line break
  // among them) or beginning with '/', a name part whose fields are all empty (".txt" from
  // "{id}.txt"), or a result whose part below the folder has a ".." part or does not end in a
  // file name, would leave the folder or make an odd name: TToolError (exData) explains. Below
  // the folder the path is written without empty or "." parts, so that names of one file are equal.
  std::string Expand(const std::vector<std::string>& Fields) const;

  const std::string& Folder() const { return FFolder; }
  // Where in an expanded path the part below the folder begins.
  size_t FolderLength() const { return FFolderLength; }

  // Whether the pattern names a column at all; one without stands for a single file.
  bool HasFields() const { return FPieces.size() > 1; }

 private:
  struct TPiece {
    std::string Text;  // literal text, or the field's name
    bool Field = false;
    size_t Column = 0;
  };
  std::vector<TPiece> FPieces;
  std::string FFolder;
  size_t FFolderLength = 0;  // bytes of the first literal that belong to the folder
};

}  // namespace qxtool

#endif

#include "RecordPaths.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "Files.h"
#include "OutputPattern.h"
#include "ToolError.h"

namespace qxtool {
namespace {

// A record's file where another record needs a folder ("a" and "a/b") would fail only once the
// first of them was written. Every folder a path passes through is noted with the first record
// that needs it; a record whose whole path is one of them is refused.
void RefuseFilesWhereFoldersGo(const TRecordPaths& Named, const TCsvTable& Table, const std::string& Data) {
  const std::vector<std::string>& Paths = Named.Paths;
  std::unordered_map<std::string_view, size_t> Folders;
  for (size_t Row = 0; Row < Paths.size(); ++Row)
    for (size_t Slash = Paths[Row].find('/'); Slash != std::string::npos; Slash = Paths[Row].find('/', Slash + 1))
      Folders.emplace(std::string_view(Paths[Row]).substr(0, Slash), Row);
  for (size_t Row = 0; Row < Paths.size(); ++Row) {
    const auto Below = Folders.find(Paths[Row]);
    if (Below == Folders.end()) continue;
    throw TToolError(exData, RecordPlace(Data, Table, Row) + Shortened(Paths[Row]) + " is a file, and line " +
                                 std::to_string(Table.Rows[Below->second].Line) + " names " +
                                 Shortened(Paths[Below->second]) + " below it");
  }
}

// A name the system cannot hold would fail only when its record came, with the records before it
// written.
void RefuseNamesTooLong(const std::string& Path, const std::string& Where) {
  if (Path.size() > kLongestPath)
    throw TToolError(exData, Where + Shortened(Path) + " is longer than the " + std::to_string(kLongestPath) +
                                 " bytes a path may have");
  for (size_t From = 0; From < Path.size();) {
    const size_t Slash = std::min(Path.find('/', From), Path.size());
    if (Slash - From > kLongestName)
      throw TToolError(exData, Where + Shortened(Path) + ": the name " + Shortened(Path.substr(From, Slash - From), 40) +
                                   " is longer than the " + std::to_string(kLongestName) + " bytes a name may have");
    From = Slash + 1;
  }
}

}  // namespace

std::string RecordPlace(const std::string& Data, const TCsvTable& Table, size_t Row) {
  return Data + ":" + std::to_string(Table.Rows[Row].Line) + ": ";
}

TRecordPaths NameRecordFiles(const std::string& Pattern, const TCsvTable& Table, const std::string& Data,
                             char CsvDelimiter) {
  TOutputPattern Output(Pattern);
  try {
    Output.Bind(Table.Header, Data);
  } catch (const TToolError& Bad) {
    throw TToolError(Bad.Status(), Bad.what() + DelimiterHint(Table.Header, CsvDelimiter));
  }
  TRecordPaths Named;
  std::unordered_map<std::string, size_t> Seen;
  for (size_t Row = 0; Row < Table.Rows.size(); ++Row) {
    try {
      Named.Paths.push_back(Output.Expand(Table.Rows[Row].Fields));
    } catch (const TToolError& Bad) {
      throw TToolError(Bad.Status(), RecordPlace(Data, Table, Row) + Bad.what());
    }
    RefuseNamesTooLong(Named.Paths.back(), RecordPlace(Data, Table, Row));
    const auto [At, New] = Seen.emplace(Named.Paths.back(), Row);
    if (!New)
      throw TToolError(exData, RecordPlace(Data, Table, Row) + "line " + std::to_string(Table.Rows[At->second].Line) +
                                   " names " + Shortened(Named.Paths.back()) + " too");
  }
  RefuseFilesWhereFoldersGo(Named, Table, Data);
  Named.Folder = Output.Folder();
  Named.Below = Output.FolderLength();
  return Named;
}

}  // namespace qxtool

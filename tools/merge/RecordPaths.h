// The output files of a batch: one path per record, named by the -o pattern, all formed and
// checked against one another before the first record is merged.
#ifndef QELSORBX_TOOLS_RECORDPATHS_H
#define QELSORBX_TOOLS_RECORDPATHS_H

#include <cstddef>
#include <string>
#include <vector>

#include "Csv.h"

namespace qxtool {

struct TRecordPaths {
  std::string Folder;               // the output folder as the pattern names it
  size_t Below = 0;                 // where a path's part below it begins
  std::vector<std::string> Paths;  // one per record
};

// "DATA:LINE: ", where record Row of Table begins in the data file named Data.
std::string RecordPlace(const std::string& Data, const TCsvTable& Table, size_t Row);

// The path of every record of Table by Pattern, which names at least one column. Refuses,
// naming the record, a pattern without the columns it names, two records of one path, and a
// record's file where another record needs a folder. Throws TToolError.
TRecordPaths NameRecordFiles(const std::string& Pattern, const TCsvTable& Table, const std::string& Data,
                             char CsvDelimiter);

}  // namespace qxtool

#endif

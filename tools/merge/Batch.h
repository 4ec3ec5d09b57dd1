// Batch mail merge: one output file per record of a CSV file, in one or more processes.
#ifndef QELSORBX_TOOLS_BATCH_H
#define QELSORBX_TOOLS_BATCH_H

#include "Merge.h"
#include "Options.h"

namespace qxtool {

// Merges Template once per record of Options.DataFile into the files an Options.Output pattern
// names, or into the one output it names without a column. Every file name is formed and checked
// before the first merge. Throws TToolError on the first failure, after the workers have
// stopped. With Options.Check only reports the fields without a value and returns
// exMissingField if there is one, else exOk.
int RunBatch(const TOptions& Options, const TTemplate& Template);

}  // namespace qxtool

#endif

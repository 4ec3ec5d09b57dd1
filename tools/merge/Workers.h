// Worker processes for batch merges: the library keeps one variable table per process, so records
// merge side by side only in processes of their own.
#ifndef QELSORBX_TOOLS_WORKERS_H
#define QELSORBX_TOOLS_WORKERS_H

#include <cstddef>
#include <cstdint>
#include <functional>

namespace qxtool {

// Why no worker processes can be made on this system, for --jobs above 1; nullptr where they can.
const char* NoWorkersReason();

// Merges records 0 to Records - 1 with MergeRow in Count worker processes, each taking every
// Count-th record, and tells OnDone how many are done whenever one more is. On the first failure
// the other workers are stopped; it is thrown once all have ended.
void RunWorkers(size_t Records, size_t Count, const std::function<void(size_t)>& MergeRow,
                const std::function<void(int64_t)>& OnDone);

}  // namespace qxtool

#endif

#include "Workers.h"

#include "ToolError.h"

namespace qxtool {

const char* NoWorkersReason() {
  return "--jobs above 1 needs worker processes, which this Windows build cannot make: use --jobs 1";
}

// The command line refuses --jobs above 1 first; this is never reached.
void RunWorkers(size_t, size_t, const std::function<void(size_t)>&, const std::function<void(int64_t)>&) {
  throw TToolError(exUsage, NoWorkersReason());
}

}  // namespace qxtool

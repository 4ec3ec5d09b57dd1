#ifndef QELSORBX_MERGECALL_H
#define QELSORBX_MERGECALL_H

#include <string>

#include "ModuleState.h"
#include "merge/MergeStreams.h"
#include "qelsorbx.h"
#include "streams/ByteBuffer.h"

namespace qelsorbx {

// One merge as the host asked for it, its strings already the library's own.
struct TMergeRequest {
  TMergeSourceKind SourceKind = srcText;
  TMergeTargetKind TargetKind = dstMemory;
  std::string StartDelim;
  std::string EndDelim;
  TByteBuffer SourceText;
  std::string SourceFile;
  std::string TargetFile;
  TMergeStream* SourceStream = nullptr;
  TMergeStream* TargetStream = nullptr;
  TMergeContext Context = 0;
  TMergeProgressProc OnProgress = nullptr;
  TMergeLookupProc OnLookup = nullptr;
  TMergeResultProc OnResult = nullptr;
};

// The host's C callbacks and context as the merge calls them. Null ones do nothing.
class TCallbackHost final : public THostCallbacks {
 public:
  TCallbackHost(TMergeContext Context, TMergeProgressProc OnProgress, TMergeLookupProc OnLookup)
      : FContext(Context), FOnProgress(OnProgress), FOnLookup(OnLookup) {}

  void Progress(int32_t Percent) override {
    if (FOnProgress) FOnProgress(FContext, Percent);
  }
  void Lookup(const std::string& Name) override {
    if (FOnLookup) FOnLookup(FContext, Name.c_str(), static_cast<int32_t>(Name.size()));
  }

 private:
  TMergeContext FContext;
  TMergeProgressProc FOnProgress;
  TMergeLookupProc FOnLookup;
};

// Forms the input, then the output, merges between them, hands a memory output to OnResult and
// releases what it formed, on failure too.
// REQUIRES: the kinds are in range and the streams they name, with the operations used, are set.
void RunMerge(TMergeRequest& Request, TModuleState& State);

}  // namespace qelsorbx

#endif

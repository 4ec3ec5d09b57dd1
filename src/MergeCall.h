#ifndef QELSORBX_MERGECALL_H
#define QELSORBX_MERGECALL_H

#include <string>
#include <string_view>

#include "HostCall.h"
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

// The host's C callbacks and context as the merge calls them, each call made through CallHost.
// Null ones do nothing. The host answers a lookup by leaving its answer in Answer.
class TCallbackHost final : public THostCallbacks {
 public:
  TCallbackHost(const TMergeRequest& Request, TAbortRequest& Abort, const std::string& Answer)
      : FContext(Request.Context),
        FOnProgress(Request.OnProgress),
        FOnLookup(Request.OnLookup),
        FAbort(Abort),
        FAnswer(Answer) {}

  void Progress(int32_t Percent) override {
    CallHost(FAbort, [&] {
      if (FOnProgress) FOnProgress(FContext, Percent);
    });
  }
  std::string_view Lookup(const std::string& Name) override {
    CallHost(FAbort, [&] {
      if (FOnLookup) FOnLookup(FContext, Name.c_str(), static_cast<int32_t>(Name.size()));
    });
    return FAnswer;
  }

 private:
  TMergeContext FContext;
  TMergeProgressProc FOnProgress;
  TMergeLookupProc FOnLookup;
  TAbortRequest& FAbort;
  const std::string& FAnswer;
};

// Forms the input, then the output, merges between them, hands a memory output to OnResult and
// releases what it formed, on failure too.
// REQUIRES: the kinds are in range and the streams they name, with the operations used, are set.
void RunMerge(TMergeRequest& Request, TModuleState& State);

}  // namespace qelsorbx

#endif

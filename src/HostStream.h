// A host's stream object seen as a raw stream. The host's object is only used: never closed,
// rewound or truncated.
#ifndef QELSORBX_HOSTSTREAM_H
#define QELSORBX_HOSTSTREAM_H

#include "HostCall.h"
#include "qelsorbx.h"
#include "streams/RawStream.h"

namespace qelsorbx {

class THostStream final : public TRawStream {
 public:
  // REQUIRES: Stream and the operations the merge uses (Read and Seek for an input, Write for
  // an output) are not null.
  THostStream(TMergeStream& Stream, TAbortRequest& Abort) : FStream(Stream), FAbort(Abort) {}

  int64_t Read(void* Buffer, int32_t Count) override;
  int64_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

 private:
  TMergeStream& FStream;
  TAbortRequest& FAbort;
};

}  // namespace qelsorbx

#endif

#include "MergeCall.h"

#include <memory>

#include "HostStream.h"
#include "platform/Errors.h"
#include "streams/BufferedStream.h"
#include "streams/MemoryStream.h"

namespace qelsorbx {
namespace {

std::unique_ptr<TStream> FormInput(TMergeRequest& Request, TModuleState& State) {
  switch (Request.SourceKind) {
    case srcFile:
      if (!platform::IsRegularFile(Request.SourceFile)) throw EMissingFile(Request.SourceFile);
      return std::make_unique<TBufferedReader>(TFileStream::OpenShared(Request.SourceFile));
    case srcStream: {
      // A host's stream without Seek is one that cannot seek: a pipe, a socket, a decompressor.
      const auto Access = Request.SourceStream->Seek ? TBufferedReader::TAccess::Seekable
                                                     : TBufferedReader::TAccess::Sequential;
      return std::make_unique<TBufferedReader>(
          std::make_unique<THostStream>(*Request.SourceStream, State.AbortRequest), Access);
    }
    default:
      return std::make_unique<TMemoryStream>(std::move(Request.SourceText));
  }
}

std::unique_ptr<TStream> FormOutput(TMergeRequest& Request, TModuleState& State) {
  switch (Request.TargetKind) {
    case dstFile: {
      const bool Existing = platform::IsRegularFile(Request.TargetFile);
      return std::make_unique<TBufferedWriter>(
          TFileStream::OpenExclusive(Request.TargetFile, Existing));
    }
    case dstStream:
      return std::make_unique<TBufferedWriter>(
          std::make_unique<THostStream>(*Request.TargetStream, State.AbortRequest));
    default:
      return std::make_unique<TMemoryStream>();
  }
}

}  // namespace

void RunMerge(TMergeRequest& Request, TModuleState& State) {
  const auto Input = FormInput(Request, State);
  const auto Output = FormOutput(Request, State);
  // Merged text is mostly about as long as its template: room for that spares the output the
  // copies and the fresh pages of growing step by step.
  if (Request.TargetKind == dstMemory && !Input->Sequential())
    static_cast<TMemoryStream&>(*Output).Reserve(Input->Size() - Input->Position());
  TCallbackHost Callbacks(Request.Context, Request.OnProgress, Request.OnLookup);
  TMergeHost Host;
  Host.Callbacks = &Callbacks;
  Host.Vars = &State.MergeVars;
  Host.LookupAnswer = &State.LookupAnswer;
  Host.AbortRequest = &State.AbortRequest;
  MergeStreams(*Input, *Output, Request.StartDelim, Request.EndDelim, Host);
  Input->Flush();
  if (Request.TargetKind == dstMemory && Request.OnResult) {
    const std::string& Result = static_cast<TMemoryStream&>(*Output).Content();
    CallHost(State.AbortRequest, [&] {
      Request.OnResult(Request.Context, Result.c_str(), static_cast<int32_t>(Result.size()));
    });
  }
}

}  // namespace qelsorbx

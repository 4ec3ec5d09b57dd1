#include "MergeCall.h"

#include <memory>
#include <type_traits>

#include "HostStream.h"
#include "platform/Errors.h"
#include "streams/BufferedStream.h"
#include "streams/MemoryStream.h"

namespace qelsorbx {
namespace {

// Forms the input the request names and hands it to Then, as the kind of stream it is.
template <class TThen>
void WithInput(TMergeRequest& Request, TModuleState& State, TThen&& Then) {
  switch (Request.SourceKind) {
    case srcFile: {
      if (!platform::IsRegularFile(Request.SourceFile)) throw EMissingFile(Request.SourceFile);
      TBufferedReader Input(TFileStream::OpenShared(Request.SourceFile));
      return Then(Input);
    }
    case srcStream: {
      // A host's stream without Seek is one that cannot seek: a pipe, a socket, a decompressor.
      const auto Access = Request.SourceStream->Seek ? TBufferedReader::TAccess::Seekable
                                                     : TBufferedReader::TAccess::Sequential;
      TBufferedReader Input(std::make_unique<THostStream>(*Request.SourceStream, State.AbortRequest),
                            Access);
      return Then(Input);
    }
    default: {
      TMemoryStream Input(std::move(Request.SourceText));
      return Then(Input);
    }
  }
}

// Forms the output the request names and hands it to Then, as the kind of stream it is.
template <class TThen>
void WithOutput(TMergeRequest& Request, TModuleState& State, TThen&& Then) {
  switch (Request.TargetKind) {
    case dstFile: {
      const bool Existing = platform::IsRegularFile(Request.TargetFile);
      TBufferedWriter Output(TFileStream::OpenExclusive(Request.TargetFile, Existing));
      return Then(Output);
    }
    case dstStream: {
      TBufferedWriter Output(std::make_unique<THostStream>(*Request.TargetStream, State.AbortRequest));
      return Then(Output);
    }
    default: {
      TMemoryStream Output;
      return Then(Output);
    }
  }
}

}  // namespace

void RunMerge(TMergeRequest& Request, TModuleState& State) {
  WithInput(Request, State, [&](auto& Input) {
    WithOutput(Request, State, [&](auto& Output) {
      constexpr bool ToMemory = std::is_same_v<std::remove_reference_t<decltype(Output)>, TMemoryStream>;
      // Merged text is mostly about as long as its template: room for that spares the output
      // the copies and the fresh pages of growing step by step.
      if constexpr (ToMemory) {
        if (!Input.Sequential()) Output.Reserve(Input.Size() - Input.Position());
      }
      TCallbackHost Callbacks(Request, State.AbortRequest, State.LookupAnswer);
      TMergeHost Host;
      Host.Callbacks = &Callbacks;
      Host.Vars = &State.MergeVars;
      MergeStreams(Input, Output, Request.StartDelim, Request.EndDelim, Host);
      Input.Flush();
      if constexpr (ToMemory) {
        if (Request.OnResult) {
          const std::string_view Result = Output.Content();  // followed by a zero byte
          CallHost(State.AbortRequest, [&] {
            Request.OnResult(Request.Context, Result.data(), static_cast<int32_t>(Result.size()));
          });
        }
      }
    });
  });
}

}  // namespace qelsorbx

/*
 * Connects plain C callbacks to C++ objects that record and fail. Merge hands the host's address
 * to MergeRT as the context, and a stream hands over its own as Self, so the static functions can
 * cast back and reach their state. Each call is logged first and then numbered from 0 by the
 * length of its log or counter, which decides whether it is the one to fail or stop. The merge's
 * status and message come back together as a TOutcome.
 */
#include "FaultHost.h"

#include <cstring>
#include <stdexcept>

namespace qelsorbx::faults {
namespace {

TFaultHost& HostOf(TMergeContext Context) { return *reinterpret_cast<TFaultHost*>(Context); }

void QX_CALL OnProgress(TMergeContext Context, int32_t Percent) {
  TFaultHost& Host = HostOf(Context);
  Host.Progress.push_back(Percent);
  // The push above makes the size one more than this call's number: the first call has size 1 and
  // is call 0. With the Throw style the exception leaves here, so Then does not run.
  Host.MaybeAbort(TCallback::Progress, Host.Progress.size() - 1);
  if (Host.Then) Host.Then(TCallback::Progress);
}

void QX_CALL OnLookup(TMergeContext Context, const char* Name, int32_t NameLen) {
  TFaultHost& Host = HostOf(Context);
  Host.Names.emplace_back(Name, static_cast<size_t>(NameLen));
  // The answer is given before the stop is considered, so a lookup that aborts has already
  // answered.
  if (Host.Answer) LookupAnswerRT(Host.Answer, static_cast<int32_t>(std::strlen(Host.Answer)));
  Host.MaybeAbort(TCallback::Lookup, Host.Names.size() - 1);
  if (Host.Then) Host.Then(TCallback::Lookup);
}

void QX_CALL OnResult(TMergeContext Context, const char* Data, int32_t DataLen) {
  TFaultHost& Host = HostOf(Context);
  Host.Result.assign(Data, static_cast<size_t>(DataLen));
  ++Host.Results;
  Host.MaybeAbort(TCallback::Result, Host.Results - 1);
  if (Host.Then) Host.Then(TCallback::Result);
}

}  // namespace

bool Fits(TStreamFault Fault, TOp Op) {
  switch (Fault) {
    case TStreamFault::ReadShort:
    case TStreamFault::ReadNegative: return Op == TOp::Read;
    case TStreamFault::WriteShort:
    case TStreamFault::WriteNegative: return Op == TOp::Write;
    case TStreamFault::SeekNegative: return Op == TOp::Seek;
    case TStreamFault::Abort: break;
  }
  return true;
}

const char* NameOf(TStreamFault Fault) {
  switch (Fault) {
    case TStreamFault::ReadShort: return "Read short";
    case TStreamFault::ReadNegative: return "Read < 0";
    case TStreamFault::WriteShort: return "Write short";
    case TStreamFault::WriteNegative: return "Write < 0";
    case TStreamFault::SeekNegative: return "Seek < 0";
    case TStreamFault::Abort: break;
  }
  return "AbortMergeRT";
}

// The interface holds this object's address, so the stream must stay alive and in place while a
// merge uses it.
TFaultStream::TFaultStream(std::string Content, int64_t Position)
    : FBytes{std::move(Content), Position}, FInterface{this, Read, Write, Seek} {}

void TFaultStream::FailAt(size_t Call, TStreamFault Fault) {
  FFailCall = Call;
  FFault = Fault;
}

bool TFaultStream::Hit(TOp Op) {
  // Compared before the push, so the size is this call's own number: FailAt(2, ...) picks the
  // third call. An empty FFailCall equals no size.
  const bool Chosen = FFailCall == FCalls.size();
  FCalls.push_back(Op);
  FFailed = FFailed || Chosen;
  if (!Chosen || FFault != TStreamFault::Abort) return Chosen;
  AbortMergeRT(kStreamAbortMessage, sizeof kStreamAbortMessage - 1);
  // False lets the caller carry out the whole operation after the stop was requested, while
  // FFailed already records the hit.
  return false;
}

int32_t QX_CALL TFaultStream::Read(void* Self, void* Buffer, int32_t Count) {
  auto& Stream = *static_cast<TFaultStream*>(Self);
  int64_t N = Stream.FBytes.Readable(Count);
  if (Stream.Hit(TOp::Read)) {
    if (Stream.FFault == TStreamFault::ReadNegative) return -1;
    N /= 2;  // the engine never asks past the end, so this is at least one byte short
  }
  return Stream.FBytes.Deliver(Buffer, N);
}

int32_t QX_CALL TFaultStream::Write(void* Self, const void* Buffer, int32_t Count) {
  auto& Stream = *static_cast<TFaultStream*>(Self);
  if (!Stream.Hit(TOp::Write)) return Stream.FBytes.Take(Buffer, Count);
  if (Stream.FFault == TStreamFault::WriteNegative) return -1;
  // A short write stores what it reports: of 5 bytes it keeps 2, moves the position by 2 and
  // returns 2.
  return Stream.FBytes.Take(Buffer, Count / 2);
}

int64_t QX_CALL TFaultStream::Seek(void* Self, int64_t Offset, int32_t Origin) {
  auto& Stream = *static_cast<TFaultStream*>(Self);
  // The failed seek leaves the position where it was.
  if (Stream.Hit(TOp::Seek)) return -1;
  return Stream.FBytes.Seek(Offset, Origin);
}

void TFaultHost::MaybeAbort(TCallback Callback, size_t Call) {
  if (AbortIn != Callback || Call != AbortOnCall) return;
  if (Style == TAbortStyle::Throw) throw std::runtime_error(AbortMessage);
  AbortMergeRT(AbortMessage.data(), static_cast<int32_t>(AbortMessage.size()));
}

TOutcome Merge(const TMergeArgs& Args, TFaultHost& Host) {
  const auto Length = [](const std::string& S) { return static_cast<int32_t>(S.size()); };
  TOutcome Outcome;
  Outcome.Status =
      MergeRT(Args.Source, Args.Target, Args.StartDelim.data(), Length(Args.StartDelim),
              Args.EndDelim.data(), Length(Args.EndDelim), Args.Text.data(), Length(Args.Text),
              Args.SourceFile.data(), Length(Args.SourceFile), Args.TargetFile.data(),
              Length(Args.TargetFile), Args.SourceStream, Args.TargetStream,
              reinterpret_cast<TMergeContext>(&Host), OnProgress, OnLookup, OnResult);
  // Read before another library call can replace the record, and copied by length into the
  // outcome.
  const char* Message = nullptr;
  int32_t MessageLen = 0;
  LastErrorRT(&Message, &MessageLen);
  Outcome.Message.assign(Message, static_cast<size_t>(MessageLen));
  return Outcome;
}

TOutcome FileMerge(const std::string& From, const std::string& To) {
  TMergeArgs Args;
  Args.Source = srcFile;
  Args.Target = dstFile;
  Args.SourceFile = From;
  Args.TargetFile = To;
  // A default host requests no stop and answers missing names with "?".
  TFaultHost Host;
  return Merge(Args, Host);
}

void SetVar(const std::string& Name, const std::string& Value) {
  // Throws so that a test cannot go on without its variable.
  if (SetVarsRT(Name.data(), static_cast<int32_t>(Name.size()), Value.data(),
                static_cast<int32_t>(Value.size())) != msOk)
    throw std::runtime_error("SetVarsRT failed");
}

}  // namespace qelsorbx::faults

// The exported functions: the only place that sees the host's pointers and lengths. Each call
// copies what it is given into strings of the library's own and runs inside one guard that turns
// every failure into a status and a message.
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "MergeCall.h"
#include "ModuleState.h"
#include "platform/Errors.h"
#include "platform/Threads.h"
#include "qelsorbx.h"

namespace qelsorbx {
namespace {

constexpr char kNotSetUp[] = "The library could not be set up: out of memory";
constexpr char kOutOfMemory[] = "Out of memory";

TMergeStatus StatusOf(TFailure Failure) {
  switch (Failure) {
    case TFailure::MissingFile: return msMissingFile;
    case TFailure::FileOpen: return msFileOpen;
    case TFailure::FileCreate: return msFileCreate;
    case TFailure::StreamRead: return msStreamRead;
    case TFailure::StreamWrite: return msStreamWrite;
    case TFailure::OutOfMemory: return msOutOfMemory;
    case TFailure::Aborted: return msAborted;
    case TFailure::BadArgument: return msBadArgument;
  }
  return msAborted;
}

// A thread that ends inside the call, as pthread_exit in a callback or pthread_cancel in a host
// stream's Read end it, is the one unwinding let through: it releases the lock and what the
// call formed on its way out, and records nothing.
template <class F>
QX_CATCHES_THREAD_UNWIND TMergeStatus Guard(F&& Body) {
  const platform::TLibraryLock Lock;
  if (!Module) return msOutOfMemory;
  try {
    Body();
    return Module->Record(msOk, {});
  } catch (const platform::TThreadUnwind&) {
    throw;
  } catch (const Exception& Failure) {
    return Module->Record(StatusOf(Failure.Failure()), Failure.Message());
  } catch (const std::bad_alloc&) {
    return Module->Record(msOutOfMemory, kOutOfMemory);
  } catch (const std::length_error&) {
    return Module->Record(msOutOfMemory, kOutOfMemory);
  } catch (const std::exception& Failure) {
    return Module->Record(msAborted, Failure.what());
  } catch (...) {
    return Module->Record(msAborted, "Unknown failure");
  }
}

[[noreturn]] void RaiseBadArgument(const std::string& Message) {
  throw Exception(TFailure::BadArgument, "Invalid argument: " + Message);
}

void CheckCounted(const char* Data, int32_t Length, const char* Argument) {
  if (Data == nullptr && Length > 0)
    RaiseBadArgument(std::string(Argument) + " is null but its length is " +
                     std::to_string(Length));
}

// A length of zero or less is the empty string, whatever the pointer.
// A counted string as it stands, for a callee that copies what it keeps.
std::string_view CountedView(const char* Data, int32_t Length) {
  return Length > 0 ? std::string_view(Data, static_cast<size_t>(Length)) : std::string_view();
}

std::string Counted(const char* Data, int32_t Length) {
  return std::string(CountedView(Data, Length));
}

void CheckKind(unsigned Kind, const char* Argument) {
  if (Kind > 2) RaiseBadArgument(std::string(Argument) + " is " + std::to_string(Kind) +
                                 ", not 0, 1 or 2");
}

void CheckStream(const TMergeStream* Stream, bool Input, const char* Argument) {
  if (Stream == nullptr) RaiseBadArgument(std::string(Argument) + " is null");
  // An input without Seek is read as one that cannot seek.
  if (Input && Stream->Read == nullptr)
    RaiseBadArgument(std::string(Argument) + " has no Read operation");
  if (!Input && Stream->Write == nullptr)
    RaiseBadArgument(std::string(Argument) + " has no Write operation");
}

// Counts the merges running, so that AbortMergeRT is heard only inside one.
class TMergeScope {
 public:
  explicit TMergeScope(TAbortRequest& Abort) : FAbort(Abort) { FAbort.BeginMerge(); }
  ~TMergeScope() { FAbort.EndMerge(); }
  TMergeScope(const TMergeScope&) = delete;
  TMergeScope& operator=(const TMergeScope&) = delete;

 private:
  TAbortRequest& FAbort;
};

}  // namespace
}  // namespace qelsorbx

using namespace qelsorbx;

extern "C" {

TMergeStatus QX_CALL ClearVarsRT(void) {
  return Guard([] { Module->MergeVars.ClearVars(); });
}

TMergeStatus QX_CALL SetVarsRT(const char* Name, int32_t NameLen, const char* Value,
                               int32_t ValueLen) {
  return Guard([&] {
    CheckCounted(Name, NameLen, "Name");
    CheckCounted(Value, ValueLen, "Value");
    Module->MergeVars.SetVar(CountedView(Name, NameLen), CountedView(Value, ValueLen));
  });
}

TMergeStatus QX_CALL LookupAnswerRT(const char* Answer, int32_t AnswerLen) {
  return Guard([&] {
    CheckCounted(Answer, AnswerLen, "Answer");
    Module->LookupAnswer = Counted(Answer, AnswerLen);
  });
}

TMergeStatus QX_CALL MergeRT(TMergeSourceKind SourceKind, TMergeTargetKind TargetKind,
                             const char* StartDelim, int32_t StartDelimLen, const char* EndDelim,
                             int32_t EndDelimLen, const char* SourceText, int32_t SourceTextLen,
                             const char* SourceFile, int32_t SourceFileLen,
                             const char* TargetFile, int32_t TargetFileLen,
                             TMergeStream* SourceStream, TMergeStream* TargetStream,
                             TMergeContext Context, TMergeProgressProc OnProgress,
                             TMergeLookupProc OnLookup, TMergeResultProc OnResult) {
  return Guard([&] {
    CheckKind(SourceKind, "SourceKind");
    CheckKind(TargetKind, "TargetKind");
    CheckCounted(StartDelim, StartDelimLen, "StartDelim");
    CheckCounted(EndDelim, EndDelimLen, "EndDelim");
    CheckCounted(SourceText, SourceTextLen, "SourceText");
    CheckCounted(SourceFile, SourceFileLen, "SourceFile");
    CheckCounted(TargetFile, TargetFileLen, "TargetFile");
    if (SourceKind == srcStream) CheckStream(SourceStream, true, "SourceStream");
    if (TargetKind == dstStream) CheckStream(TargetStream, false, "TargetStream");

    TMergeRequest Request;
    Request.SourceKind = SourceKind;
    Request.TargetKind = TargetKind;
    Request.StartDelim = Counted(StartDelim, StartDelimLen);
    Request.EndDelim = Counted(EndDelim, EndDelimLen);
    Request.SourceText = TByteBuffer(CountedView(SourceText, SourceTextLen));
    Request.SourceFile = Counted(SourceFile, SourceFileLen);
    Request.TargetFile = Counted(TargetFile, TargetFileLen);
    Request.SourceStream = SourceStream;
    Request.TargetStream = TargetStream;
    Request.Context = Context;
    Request.OnProgress = OnProgress;
    Request.OnLookup = OnLookup;
    Request.OnResult = OnResult;
    TMergeScope Scope(Module->AbortRequest);
    RunMerge(Request, *Module);
  });
}

TMergeStatus QX_CALL LastErrorRT(const char** Message, int32_t* MessageLen) {
  const platform::TLibraryLock Lock;
  const char* Text = kNotSetUp;
  int32_t Length = static_cast<int32_t>(sizeof kNotSetUp - 1);
  TMergeStatus Status = msOutOfMemory;
  if (Module) {
    const TLastError& Last = Module->LastError();
    Text = Last.Message.c_str();
    Length = static_cast<int32_t>(Last.Message.size());
    Status = Last.Status;
  }
  if (Message) *Message = Text;
  if (MessageLen) *MessageLen = Length;
  return Status;
}

void QX_CALL AbortMergeRT(const char* Message, int32_t MessageLen) {
  // A merge holds the lock throughout, so a thread that cannot take it at once has no merge of
  // its own to stop, and does not wait for another thread's.
  if (!platform::TryLockLibrary()) return;
  if (Module) {
    if (Message == nullptr || MessageLen <= 0)
      Module->AbortRequest.Request({});
    else
      Module->AbortRequest.Request({Message, static_cast<size_t>(MessageLen)});
  }
  platform::UnlockLibrary();
}

}  // extern "C"

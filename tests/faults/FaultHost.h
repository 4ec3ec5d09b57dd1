// A host for the fault-injection tests: host streams and callbacks that fail on command, and
// one MergeRT call with everything it needs.
#ifndef QX_TESTS_FAULTS_FAULTHOST_H
#define QX_TESTS_FAULTS_FAULTHOST_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "FaultFiles.h"
#include "MemoryBytes.h"
#include "qelsorbx.h"

namespace qelsorbx::faults {

enum class TOp { Read, Write, Seek };

// Abort: the call does its work and asks, by AbortMergeRT with kStreamAbortMessage, that the
// merge stop.
enum class TStreamFault { ReadShort, ReadNegative, WriteShort, WriteNegative, SeekNegative, Abort };

inline constexpr char kStreamAbortMessage[] = "stopped by the host stream";

// True if a call of operation Op can fail with Fault.
bool Fits(TStreamFault Fault, TOp Op);
const char* NameOf(TStreamFault Fault);

// A host stream over bytes in memory that logs its calls and can fail one of them.
class TFaultStream {
 public:
  explicit TFaultStream(std::string Content = {}, int64_t Position = 0);

  // Makes call number Call (counted from 0 over all three operations) fail with Fault.
  // REQUIRES: that call is of Fault's operation.
  void FailAt(size_t Call, TStreamFault Fault);

  TMergeStream* Interface() { return &FInterface; }
  // Leaves the stream without Seek: one that cannot seek.
  void DropSeek() { FInterface.Seek = nullptr; }
  const std::string& Content() const { return FBytes.Content; }
  int64_t Position() const { return FBytes.Position; }
  const std::vector<TOp>& Calls() const { return FCalls; }
  bool Failed() const { return FFailed; }

 private:
  static int32_t QX_CALL Read(void* Self, void* Buffer, int32_t Count);
  static int32_t QX_CALL Write(void* Self, const void* Buffer, int32_t Count);
  static int64_t QX_CALL Seek(void* Self, int64_t Offset, int32_t Origin);
  // Logs the call being made; true if it is the one to fail (rather than to abort).
  bool Hit(TOp Op);

  TMemoryBytes FBytes;
  std::vector<TOp> FCalls;
  std::optional<size_t> FFailCall;
  TStreamFault FFault = TStreamFault::ReadShort;
  bool FFailed = false;
  TMergeStream FInterface;
};

enum class TCallback { Progress, Lookup, Result };

enum class TAbortStyle { AbortMergeRT, Throw };

// The callbacks of a merge: they record what they see, the lookup answers Answer, and one call
// of one callback can be made to stop the merge.
struct TFaultHost {
  const char* Answer = "?";  // null: the lookup returns without answering
  std::vector<int32_t> Progress;
  std::vector<std::string> Names;
  unsigned Results = 0;
  std::string Result;

  std::optional<TCallback> AbortIn;
  unsigned AbortOnCall = 0;  // counted from 0 within that callback
  TAbortStyle Style = TAbortStyle::AbortMergeRT;
  std::string AbortMessage;
  // Run at the end of every callback, after a request to stop was made.
  std::function<void(TCallback)> Then;

  // Stops the merge if this is the call to stop at.
  void MaybeAbort(TCallback Callback, size_t Call);
};

// One merge: the arguments the kinds use, the callbacks of Host.
struct TMergeArgs {
  TMergeSourceKind Source = srcText;
  TMergeTargetKind Target = dstMemory;
  std::string StartDelim = "<<";
  std::string EndDelim = ">>";
  std::string Text;
  std::string SourceFile;
  std::string TargetFile;
  TMergeStream* SourceStream = nullptr;
  TMergeStream* TargetStream = nullptr;
};

struct TOutcome {
  TMergeStatus Status;
  std::string Message;
};

TOutcome Merge(const TMergeArgs& Args, TFaultHost& Host);
// The file From merged into the file To, with callbacks that only record.
TOutcome FileMerge(const std::string& From, const std::string& To);

void SetVar(const std::string& Name, const std::string& Value);

}  // namespace qelsorbx::faults

#endif

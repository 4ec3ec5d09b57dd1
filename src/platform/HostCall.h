// Calls into the host's code. A host written in C stops a merge by calling AbortMergeRT from
// inside a callback; a host written in C++ may throw. Both surface here, right after the call
// returns, as one failure of kind Aborted.
#ifndef QELSORBX_PLATFORM_HOSTCALL_H
#define QELSORBX_PLATFORM_HOSTCALL_H

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/Errors.h"

namespace qelsorbx {

class TAbortRequest {
 public:
  // Brackets one merge; requests are heard only while one runs.
  void BeginMerge() noexcept { ++FDepth; }
  void EndMerge() noexcept;

  // Records the host's wish to stop the running merge. Outside a merge it does nothing.
  void Request(std::string_view Message) noexcept;

  // Raises the recorded request, once. In line: it follows every call into the host.
  void Check() {
    if (FPending) Raise();
  }

  // Forgets the recorded request: the host's own failure stands in for it.
  void Discard() noexcept { FPending = false; }

 private:
  [[noreturn]] void Raise();

  int FDepth = 0;
  bool FPending = false;
  std::string FMessage;
};

// Runs Call, a call into the host, and turns whatever the host raised or requested into a
// failure of kind Aborted.
template <class F>
decltype(auto) CallHost(TAbortRequest& Abort, F&& Call) {
  try {
    if constexpr (std::is_void_v<decltype(Call())>) {
      Call();
      Abort.Check();
    } else {
      decltype(auto) Result = Call();
      Abort.Check();
      return Result;
    }
  } catch (const Exception&) {
    throw;
  } catch (const std::exception& Failure) {
    Abort.Discard();
    throw Exception(TFailure::Aborted, Failure.what());
  } catch (...) {
    Abort.Discard();
    throw Exception(TFailure::Aborted, "The host raised an unknown exception");
  }
}

}  // namespace qelsorbx

#endif

// Calls into the host's code. A host written in C stops a merge by calling AbortMergeRT from
// inside a callback; a host written in C++ may throw. Both surface here, right after the call
// returns, as one failure of kind Aborted.
#ifndef QELSORBX_HOSTCALL_H
#define QELSORBX_HOSTCALL_H

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qelsorbx {

// The host's wish to stop a merge. A request belongs to the innermost merge running when it is
// made: a merge that a callback runs inside another starts with none, and the request of the
// merge around it waits until the inner one ends.
class TAbortRequest {
 public:
  // Brackets one merge; requests are heard only while one runs. A nested merge's BeginMerge
  // sets the outer request aside (and raises std::bad_alloc if there is no room for that);
  // EndMerge brings it back.
  void BeginMerge();
  void EndMerge() noexcept;

  // Records the host's wish to stop the innermost running merge. Outside a merge it does
  // nothing.
  void Request(std::string_view Message) noexcept;

  // Raises the recorded request, once. In line: it follows every call into the host.
  void Check() {
    if (FPending) Raise();
  }

  // Forgets the recorded request: the host's own failure stands in for it.
  void Discard() noexcept { FPending = false; }

 private:
  [[noreturn]] void Raise();

  struct TSetAside {
    bool Pending;
    std::string Message;
  };

  int FDepth = 0;
  bool FPending = false;
  std::string FMessage;
  // The requests of the merges around the innermost one, outermost first.
  std::vector<TSetAside> FOuter;
};

// Turns the exception being handled, which a call into the host raised, into a failure of kind
// Aborted; the library's own failures and the unwinding of a thread that ends go on as they are.
// Out of line, so that a call into the host keeps no more than a handler that calls it.
[[noreturn]] void RaiseHostFailure(TAbortRequest& Abort);

// Runs Call, a call into the host, and turns whatever the host raised or requested into a
// failure of kind Aborted; but the unwinding of a thread that ends in Call goes on.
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
  } catch (...) {
    RaiseHostFailure(Abort);
  }
}

}  // namespace qelsorbx

#endif

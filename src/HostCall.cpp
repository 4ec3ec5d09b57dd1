/*
 * A request just sets a flag and a message; the throw comes later, from Raise, and passes through
 * RaiseHostFailure unchanged. Nested merges stack both in FOuter.
 */
#include "HostCall.h"

#include <exception>

#include "platform/Errors.h"
#include "platform/Threads.h"

namespace qelsorbx {

void TAbortRequest::BeginMerge() {
  // The outermost merge starts with nothing pending: EndMerge leaves nothing behind.
  if (FDepth > 0) {
    // The push comes first: if it throws, flag, message and depth are still untouched.
    FOuter.push_back({FPending, {}});
    FOuter.back().Message.swap(FMessage);
    FPending = false;
  }
  ++FDepth;
}

void TAbortRequest::EndMerge() noexcept {
  // FOuter holds FDepth - 1 entries: going from 2 to 1 pops one, from 1 to 0 none.
  if (--FDepth == 0) {
    FPending = false;
    return;
  }
  FPending = FOuter.back().Pending;
  FMessage.swap(FOuter.back().Message);
  FOuter.pop_back();
}

void TAbortRequest::Request(std::string_view Message) noexcept {
  if (FDepth == 0) return;
  FPending = true;
  try {
    FMessage.assign(Message);
  } catch (...) {
    FMessage.clear();
  }
}

void TAbortRequest::Raise() {
  FPending = false;
  throw Exception(TFailure::Aborted, FMessage);
}

QX_CATCHES_THREAD_UNWIND void RaiseHostFailure(TAbortRequest& Abort) {
  try {
    throw;
  } catch (const Exception&) {
    throw;
  } catch (const platform::TThreadUnwind&) {
    throw;  // the host's thread is ending: it unwinds through the merge
  } catch (const std::exception& Failure) {
    // A request left pending would surface at the next Check, after this failure.
    Abort.Discard();
    throw Exception(TFailure::Aborted, Failure.what());
  } catch (...) {
    Abort.Discard();
    throw Exception(TFailure::Aborted, "The host raised an unknown exception");
  }
}

}  // namespace qelsorbx

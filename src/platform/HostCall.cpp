/*
 * Keeps an abort request pending until it is raised, discarded or the outermost merge ends.
 */
#include "platform/HostCall.h"

namespace qelsorbx {

void TAbortRequest::EndMerge() noexcept {
  if (--FDepth == 0) FPending = false;
}

void TAbortRequest::Request(std::string_view Message) noexcept {
  if (FDepth == 0) return;
  FPending = true;
  try {
    FMessage.assign(Message);
  } catch (...) {
    // If the message cannot be copied, the request still stands, with an empty message.
    FMessage.clear();
  }
}

void TAbortRequest::Raise() {
  FPending = false;
  throw Exception(TFailure::Aborted, FMessage);
}

}  // namespace qelsorbx

#include "HostCall.h"

namespace qelsorbx {

void TAbortRequest::BeginMerge() {
  // The outermost merge starts with nothing pending: EndMerge leaves nothing behind.
  if (FDepth > 0) {
    FOuter.push_back({FPending, {}});
    FOuter.back().Message.swap(FMessage);
    FPending = false;
  }
  ++FDepth;
}

void TAbortRequest::EndMerge() noexcept {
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

}  // namespace qelsorbx

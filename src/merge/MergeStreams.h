#ifndef QELSORBX_MERGE_MERGESTREAMS_H
#define QELSORBX_MERGE_MERGESTREAMS_H

#include <cstdint>
#include <string>
#include <string_view>

#include "streams/StreamKinds.h"
#include "vars/QelSorbentixVars.h"

namespace qelsorbx {

// The host as the merge calls it; the merge call adapts the host's own callbacks to it. What the
// host raises, or asks for to stop the merge, comes out of these calls as an Exception.
class THostCallbacks {
 public:
  // The percent of the input consumed, before each field and as 100 at the end.
  virtual void Progress(int32_t Percent) = 0;
  // The value of Name, a name the table lacks, followed by a zero byte: the host's answer, or
  // its most recent one if it gives none. Valid until the host is next called.
  virtual std::string_view Lookup(const std::string& Name) = 0;

 protected:
  ~THostCallbacks() = default;
};

// What a merge needs of the host and of the module state. Without callbacks nothing is reported
// and nobody is asked: a name the table lacks has the empty value.
struct TMergeHost {
  THostCallbacks* Callbacks = nullptr;
  const TQelSorbentixVars* Vars = nullptr;
};

// The merge as built for each kind of stream (streams/StreamKinds.h).
template <class TInput, class TOutput>
void MergeAs(TInput& Input, TOutput& Output, const std::string& StartDelim,
             const std::string& EndDelim, const TMergeHost& Host);

// Copies Input, from its position to its end, to Output, replacing each field (StartDelim,
// name, the first EndDelim after it) by the name's value from the table or, failing that, from
// the host. A start delimiter without an end delimiter is dropped and the rest copied. Progress
// is reported before each search for a field and as 100 at the end. Afterwards Input stands at
// its end. Failures of the streams or the host leave in Output what was written.
template <class TInput, class TOutput>
void MergeStreams(TInput& Input, TOutput& Output, const std::string& StartDelim,
                  const std::string& EndDelim, const TMergeHost& Host) {
  MergeAs<TInputKind<TInput>, TOutputKind<TOutput>>(Input, Output, StartDelim, EndDelim, Host);
}

// Percent of Total that Consumed is, rounded to the nearest integer, halves to even.
int32_t ProgressPercent(int64_t Consumed, int64_t Total);

// The least Consumed whose ProgressPercent is above Percent, the percent of some Consumed: below
// it the percent stays the same. INT64_MAX after 100; 0 (work it out every time) for a Total so
// large that the percent is not exact there.
int64_t NextPercentChange(int32_t Percent, int64_t Total);

}  // namespace qelsorbx

#endif

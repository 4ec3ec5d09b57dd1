#include "merge/MergeStreams.h"

#include <cstdint>
#include <limits>

#include "merge/FindDelimiter.h"
#include "platform/Errors.h"

namespace qelsorbx {
namespace {

void ReportProgress(const TMergeHost& Host, int32_t Percent) {
  if (!Host.OnProgress) return;
  CallHost(*Host.AbortRequest, [&] { Host.OnProgress(Host.Context, Percent); });
}

const std::string& AskHost(const TMergeHost& Host, const std::string& Name) {
  if (Host.OnLookup) {
    CallHost(*Host.AbortRequest, [&] {
      Host.OnLookup(Host.Context, Name.c_str(), static_cast<int32_t>(Name.size()));
    });
  }
  return *Host.LookupAnswer;
}

// Copies what remains of the input from Last on: the tail after the last field.
void CopyRest(TStream& Input, TStream& Output, int64_t Last) {
  Input.SetPosition(Last);
  Output.CopyFrom(Input, Input.Size() - Last);
}

// True if Bytes holds all Count bytes that a search passed over.
bool Holds(const std::string& Bytes, int64_t Count) {
  return static_cast<int64_t>(Bytes.size()) == Count;
}

}  // namespace

int32_t ProgressPercent(int64_t Consumed, int64_t Total) {
  if (Total <= 0) return 100;
  // In integers: a binary fraction misses exact halves such as 23/40 = 57.5 %, and rounds them
  // differently with different floating-point units.
  auto C = static_cast<uint64_t>(Consumed);
  auto T = static_cast<uint64_t>(Total);
  while (C > UINT64_MAX / 100) {  // inputs past 184 PB: close enough
    C >>= 1;
    T >>= 1;
  }
  const uint64_t Scaled = C * 100;
  uint64_t Whole = Scaled / T;
  const uint64_t Twice = 2 * (Scaled % T);
  if (Twice > T || (Twice == T && Whole % 2 == 1)) ++Whole;
  return static_cast<int32_t>(Whole);
}

void MergeStreams(TStream& Input, TStream& Output, const std::string& StartDelim,
                  const std::string& EndDelim, const TMergeHost& Host) {
  const int64_t Start = Input.Position();
  const int64_t Total = Input.Size() - Start;
  // Plain text is copied from where the input stood: what a host's stream held before its
  // position is not part of the template.
  int64_t Last = Start;
  std::string Passed;
  std::string Name;
  std::string Value;
  const auto StartLength = static_cast<int64_t>(StartDelim.size());
  const auto EndLength = static_cast<int64_t>(EndDelim.size());

  // The input's size does not change while it is merged.
  const int64_t Size = Input.Size();
  while (Input.Position() < Size) {
    ReportProgress(Host, ProgressPercent(Input.Position() - Start, Total));

    // A short span of plain text, or a short name, is taken as the search passes it; a longer
    // one is read again from the stream. The text reaches the output only once the search is
    // over, as if it were always read again.
    Passed.clear();
    if (!FindDelimiter(Input, StartDelim, &Passed)) {
      if (Holds(Passed, Size - Last))
        Output.WriteBuffer(Passed.data(), static_cast<int64_t>(Passed.size()));
      else
        CopyRest(Input, Output, Last);
      break;
    }
    const int64_t P = Input.Position();
    if (Holds(Passed, P - Last - StartLength)) {
      Output.WriteBuffer(Passed.data(), static_cast<int64_t>(Passed.size()));
    } else {
      Input.SetPosition(Last);
      Output.CopyFrom(Input, P - Last - StartLength);
      Input.SetPosition(P);
    }
    Last = P;

    Name.clear();
    if (!FindDelimiter(Input, EndDelim, &Name)) {
      CopyRest(Input, Output, Last);
      break;
    }
    const int64_t Q = Input.Position();
    const int64_t NameLength = Q - Last - EndLength;
    // Such a name can be neither held on a 32-bit system nor handed to the host.
    if (NameLength > std::numeric_limits<int32_t>::max())
      throw Exception(TFailure::OutOfMemory, "Field name too long to pass to the host");
    if (!Holds(Name, NameLength)) {
      Input.SetPosition(Last);
      Name.resize(static_cast<size_t>(NameLength));
      Input.ReadBuffer(Name.data(), static_cast<int64_t>(Name.size()));
      Input.SetPosition(Q);
    }

    Value.clear();
    if (!Host.Vars->FindVar(Name, Value)) Value = AskHost(Host, Name);
    // Written from the merge's own copy: the write may call the host, which may change the
    // table or the answer slot meanwhile.
    Output.WriteBuffer(Value.data(), static_cast<int64_t>(Value.size()));
    Last = Q;
  }
  // Everything reaches the output before the host hears that the merge is done.
  Output.Flush();
  ReportProgress(Host, 100);
}

}  // namespace qelsorbx

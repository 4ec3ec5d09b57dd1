/*
 * Works out, by plain string operations, what one merge should yield: output, progress values,
 * names asked and the final answer slot. RunModel first folds the list of variable calls into a
 * table through Fill, then walks the template from delimiter to delimiter, taking each name from
 * the table or else from the host. Find serves both steps, so setting a variable and looking it up
 * follow the same name comparison.
 */
#include "MergeModel.h"

namespace qelsorbx::model {
namespace {

bool SameName(const std::string& A, const std::string& B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I) {
    const auto Lower = [](char C) {
      return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C;
    };
    if (Lower(A[I]) != Lower(B[I])) return false;
  }
  return true;
}

using TTable = std::vector<std::pair<std::string, std::string>>;

TTable::const_iterator Find(const TTable& Table, const std::string& Name) {
  auto It = Table.begin();
  while (It != Table.end() && !SameName(It->first, Name)) ++It;
  return It;
}

// A repeated name keeps its first spelling and place and takes the later value: ("A","1"),
// ("a","2") gives the single entry ("A","2").
TTable Fill(const TTable& Calls) {
  TTable Table;
  for (const auto& [Name, Value] : Calls) {
    const auto It = Find(Table, Name);
    if (It == Table.end())
      Table.emplace_back(Name, Value);
    else
      Table[static_cast<size_t>(It - Table.begin())].second = Value;
  }
  return Table;
}

// The first occurrence at or after From; an empty delimiter never occurs.
size_t FindDelimiter(const std::string& Text, const std::string& Delimiter, size_t From) {
  if (Delimiter.empty()) return std::string::npos;
  return Text.find(Delimiter, From);
}

}  // namespace

// Exact: Consumed * 100 / Total as a whole part and a remainder, the half compared in integers.
int32_t ModelPercent(int64_t Consumed, int64_t Total) {
  // Total must not be zero; RunModel calls this only inside its loop, where Size exceeds Position.
  const int64_t Whole = Consumed * 100 / Total;
  const int64_t Remainder = Consumed * 100 - Whole * Total;
  // An exact half rounds up only from an odd whole part: 1 of 8 is 12 remainder 4 and stays 12,
  // while 3 of 8 is 37 remainder 4 and becomes 38.
  const bool Up = Remainder * 2 > Total || (Remainder * 2 == Total && Whole % 2 != 0);
  return static_cast<int32_t>(Whole + (Up ? 1 : 0));
}

MergeModelResult RunModel(const ModelInput& Input) {
  const std::string& Text = Input.Template;
  const TTable Table = Fill(Input.Vars);
  MergeModelResult Result;
  Result.Answer = Input.Answer;
  const size_t Size = Text.size();
  size_t Position = 0;
  size_t Last = 0;

  while (Position < Size) {
    Result.Progress.push_back(
        ModelPercent(static_cast<int64_t>(Position), static_cast<int64_t>(Size)));
    const size_t Start = FindDelimiter(Text, Input.StartDelim, Position);
    if (Start == std::string::npos) {
      Result.Output += Text.substr(Last);
      break;
    }
    Result.Output += Text.substr(Last, Start - Last);
    Last = Start + Input.StartDelim.size();
    Position = Last;

    const size_t End = FindDelimiter(Text, Input.EndDelim, Position);
    // Without an end delimiter the start delimiter is still dropped, as Last is already past it:
    // "a<<b" gives "ab".
    if (End == std::string::npos) {
      Result.Output += Text.substr(Last);
      break;
    }
    const std::string Name = Text.substr(Last, End - Last);
    const auto It = Find(Table, Name);
    if (It != Table.end()) {
      Result.Output += It->second;
    } else {
      Result.Asked.push_back(Name);
      if (Input.Host) {
        // A host that returns nothing leaves the slot alone, so the previous answer, at first
        // Input.Answer, is inserted again.
        if (auto Answer = Input.Host(Name)) Result.Answer = std::move(*Answer);
      }
      Result.Output += Result.Answer;
    }
    Last = End + Input.EndDelim.size();
    Position = Last;
  }
  // Runs on each way out of the loop, so an empty template reports just 100.
  Result.Progress.push_back(100);
  return Result;
}

}  // namespace qelsorbx::model

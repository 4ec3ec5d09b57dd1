// The table of named variables a merge substitutes for fields.
#ifndef QELSORBX_VARS_QELSORBENTIXVARS_H
#define QELSORBX_VARS_QELSORBENTIXVARS_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Platform.h"

namespace qelsorbx {

// Names and values are any bytes. Names are kept in the order first set and in the letter case
// first set; two names are the same when the comparer says so. An index over the comparer's keys
// finds a name in constant time; since the comparer's equality is exact key equality and no two
// names in the table are the same, it answers what a scan from the first entry would.
// Not thread-safe.
class TQelSorbentixVars {
 public:
  // REQUIRES: Comparer outlives the table.
  explicit TQelSorbentixVars(const platform::TNameComparer& Comparer) : FComparer(Comparer) {}

  void ClearVars() noexcept;

  // Sets Value to the value of Name and returns true, or returns false and leaves Value as it was.
  bool FindVar(const std::string& Name, std::string& Value) const;

  // Adds the variable, or replaces the value of the one of that name. On failure (out of memory)
  // the table is unchanged.
  void SetVar(std::string Name, std::string Value);

  const std::vector<std::string>& Names() const { return FNames; }
  const std::vector<std::string>& Values() const { return FValues; }

 private:
  int32_t IndexOf(const std::string& Key) const;

  const platform::TNameComparer& FComparer;
  std::vector<std::string> FNames;
  std::vector<std::string> FValues;
  std::unordered_map<std::string, int32_t> FIndex;  // comparer key -> entry
};

}  // namespace qelsorbx

#endif

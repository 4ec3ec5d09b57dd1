// The table of named variables a merge substitutes for fields.
#ifndef QELSORBX_VARS_QELSORBENTIXVARS_H
#define QELSORBX_VARS_QELSORBENTIXVARS_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/Platform.h"

namespace qelsorbx {

// Names and values are any bytes. Names are kept in the order first set and in the letter case
// first set; two names are the same when the comparer says so. An index over the comparer's keys
// finds a name in constant time; since the comparer's equality is exact key equality and no two
// names in the table are the same, it answers what a scan from the first entry would. With a
// comparer that folds byte by byte, a lookup hashes and compares the folded bytes of the name as
// it goes and builds no key.
// Not thread-safe.
class TQelSorbentixVars {
 public:
  // REQUIRES: Comparer outlives the table.
  explicit TQelSorbentixVars(const platform::TNameComparer& Comparer)
      : FComparer(Comparer), FFold(Comparer.FoldTable()) {}

  void ClearVars() noexcept;

  // Sets Value to the value of Name and returns true, or returns false and leaves Value as it was.
  bool FindVar(const std::string& Name, std::string& Value) const;

  // Adds the variable, or replaces the value of the one of that name. On failure (out of memory)
  // the table is unchanged.
  void SetVar(std::string Name, std::string Value);

  const std::vector<std::string>& Names() const { return FNames; }
  const std::vector<std::string>& Values() const { return FValues; }

 private:
  using TFold = std::array<unsigned char, 256>;

  // A name as its key would read: each byte through Fold, or as it is if Fold is null.
  struct TFoldedName {
    std::string_view Name;
    const TFold* Fold;
  };
  // Hashing and equality over keys and folded names alike: a key is its own folded name.
  struct TKeyHash {
    using is_transparent = void;
    size_t operator()(const std::string& Key) const noexcept { return (*this)({Key, nullptr}); }
    size_t operator()(const TFoldedName& Name) const noexcept;
  };
  struct TKeyEqual {
    using is_transparent = void;
    bool operator()(const std::string& A, const std::string& B) const noexcept { return A == B; }
    bool operator()(const TFoldedName& Name, const std::string& Key) const noexcept;
    bool operator()(const std::string& Key, const TFoldedName& Name) const noexcept {
      return (*this)(Name, Key);
    }
  };

  int32_t IndexOf(const TFoldedName& Name) const;

  const platform::TNameComparer& FComparer;
  const TFold* FFold;  // the comparer's fold table, or null
  std::vector<std::string> FNames;
  std::vector<std::string> FValues;
  std::unordered_map<std::string, int32_t, TKeyHash, TKeyEqual> FIndex;  // comparer key -> entry
};

}  // namespace qelsorbx

#endif

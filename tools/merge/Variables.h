// The library's variable table, filled from the command line's sources.
#ifndef QELSORBX_TOOLS_VARIABLES_H
#define QELSORBX_TOOLS_VARIABLES_H

#include <string>
#include <vector>

#include "VarSources.h"

namespace qxtool {

// Where variables come from, in the order of the command line: later ones override earlier
// ones. Data marks where the fields of a --data record take their turn, Env where the
// environment's variables do.
enum class TSourceKind { Vars, Data, Env };

struct TSource {
  TSourceKind Kind = TSourceKind::Vars;
  std::vector<TVar> Vars;
  std::string File{};  // the --vars file they were read from, if any
};

// Empties the library's variable table and fills it from Sources; Header and Record, when
// given, are the --data record that Data sources stand for.
void SetVariables(const std::vector<TSource>& Sources, const std::vector<std::string>* Header,
                  const std::vector<std::string>* Record);

}  // namespace qxtool

#endif

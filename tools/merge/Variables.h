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

// The environment's variables whose names begin with Prefix, named without it.
std::vector<TVar> EnvironmentByPrefix(const std::string& Prefix);

// The environment's variables of the names listed (exactly, as the environment spells them);
// those that are not set are left out.
std::vector<TVar> EnvironmentByName(const std::vector<std::string>& Names);

// Empties the library's variable table and fills it from Sources; Header and Record, when
// given, are the --data record that Data sources stand for.
void SetVariables(const std::vector<TSource>& Sources, const std::vector<std::string>* Header,
                  const std::vector<std::string>* Record);

}  // namespace qxtool

#endif

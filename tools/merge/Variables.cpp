/*
 * Gathers name and value pairs from the process environment and loads the library's variable table
 * with them. The two lookups only build lists and leave the table alone; SetVariables alone writes
 * to it, one source after another, so the order of Sources decides which value of a repeated name
 * is set last.
 */
#include "Variables.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "ToolError.h"
#include "qelsorbx.h"

namespace qxtool {
namespace {

int32_t Length(const std::string& S) { return static_cast<int32_t>(S.size()); }

}  // namespace

std::vector<TVar> EnvironmentByPrefix(const std::string& Prefix) {
  std::vector<TVar> Vars;
  for (char** Entry = environ; *Entry; ++Entry) {
    const std::string_view Text(*Entry);
    const auto Equals = Text.find('=');
    // The name must be longer than the prefix, or nothing would be left of it: with prefix "APP_",
    // "APP_=1" has Equals at 4 and is skipped, while "APP_X=1" gives X.
    if (Equals == std::string_view::npos || Equals <= Prefix.size() || !Text.starts_with(Prefix)) continue;
    Vars.push_back({std::string(Text.substr(Prefix.size(), Equals - Prefix.size())), std::string(Text.substr(Equals + 1))});
  }
  return Vars;
}

std::vector<TVar> EnvironmentByName(const std::vector<std::string>& Names) {
  std::vector<TVar> Vars;
  // A variable set to an empty value is kept, since getenv returns null only for unset ones.
  for (const std::string& Name : Names)
    if (const char* Value = Name.empty() ? nullptr : std::getenv(Name.c_str())) Vars.push_back({Name, Value});
  return Vars;
}

void SetVariables(const std::vector<TSource>& Sources, const std::vector<std::string>* Header,
                  const std::vector<std::string>* Record) {
  ClearVarsRT();
  auto Set = [](const std::string& Name, const std::string& Value) {
    if (SetVarsRT(Name.data(), Length(Name), Value.data(), Length(Value)) != msOk)
      throw TToolError(exMemory, "out of memory while setting " + Shortened(Name));
  };
  for (const TSource& Source : Sources) {
    if (Source.Kind == TSourceKind::Vars) {
      for (const TVar& Var : Source.Vars) Set(Var.Name, Var.Value);
    } else if (Source.Kind == TSourceKind::Env) {
      for (char** Entry = environ; *Entry; ++Entry) {
        const char* Equals = std::strchr(*Entry, '=');
        if (Equals && Equals != *Entry) Set(std::string(*Entry, static_cast<size_t>(Equals - *Entry)), Equals + 1);
      }
    } else if (Header && Record) {
      // Record is indexed by the header's positions without a check, so it must have at least as
      // many fields.
      for (size_t I = 0; I < Header->size(); ++I) Set((*Header)[I], (*Record)[I]);
    }
  }
}

}  // namespace qxtool

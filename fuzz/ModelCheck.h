// The check the differential targets share: one case merged through MergeRT into memory and by
// the plain model of the test tree must give the same output bytes, progress values and names
// asked.
#ifndef QELSORBX_FUZZ_MODELCHECK_H
#define QELSORBX_FUZZ_MODELCHECK_H

#include <string>
#include <utility>
#include <vector>

#include "FuzzCase.h"

namespace qelsorbx::fuzz {

// Loads Case's table, merges, runs the model and aborts with a finding on any difference. The
// model is given ModelVars, which must find what Case.Vars finds for every field.
void CheckAgainstModel(const TFuzzCase& Case,
                       const std::vector<std::pair<std::string, std::string>>& ModelVars);
inline void CheckAgainstModel(const TFuzzCase& Case) { CheckAgainstModel(Case, Case.Vars); }

}  // namespace qelsorbx::fuzz

#endif

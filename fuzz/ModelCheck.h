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

// Merges with the table as it stands, runs the model and aborts with a finding on any
// difference. The model is given ModelVars, which must find what the table finds for every
// field, and Case's initial answer.
void CheckMergeAgainstModel(const TFuzzCase& Case,
                            const std::vector<std::pair<std::string, std::string>>& ModelVars);

// Loads Case's table and checks the merge against the model.
inline void CheckAgainstModel(const TFuzzCase& Case) {
  LoadTable(Case);
  CheckMergeAgainstModel(Case, Case.Vars);
}

}  // namespace qelsorbx::fuzz

#endif

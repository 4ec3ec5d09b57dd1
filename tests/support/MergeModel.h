// A deliberately plain model of one merge from text into memory, for checking the engine
// against: the whole template is a string, delimiters are found with std::string::find, and
// the variable table is a list scanned from the front. Names are compared by ASCII tolower,
// which is what the engine's comparison does under the C locale; tests that use the model run
// with LC_ALL=C.
#ifndef QX_TESTS_SUPPORT_MERGEMODEL_H
#define QX_TESTS_SUPPORT_MERGEMODEL_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qelsorbx::model {

struct ModelInput {
  std::string Template;
  std::string StartDelim;
  std::string EndDelim;
  // SetVarsRT calls in order: a later name equal to an earlier one replaces its value.
  std::vector<std::pair<std::string, std::string>> Vars;
  // The host asked for a name: its answer, or nothing when it returns without answering.
  std::function<std::optional<std::string>(const std::string& Name)> Host;
  // The answer slot when the merge begins.
  std::string Answer;
};

struct MergeModelResult {
  std::string Output;
  std::vector<int32_t> Progress;
  std::vector<std::string> Asked;
  // The answer slot after the merge.
  std::string Answer;
};

MergeModelResult RunModel(const ModelInput& Input);

// Consumed of Total in percent, rounded to the nearest integer with halves to the even one.
int32_t ModelPercent(int64_t Consumed, int64_t Total);

}  // namespace qelsorbx::model

#endif

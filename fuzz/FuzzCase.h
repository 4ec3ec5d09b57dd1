// What the fuzz targets make of the fuzzer's bytes: the delimiters, the variable table, the host's
// behaviour and the template of one merge, plus a fault for the host's input stream. The layout
// is kept readable so that seeds can be written by hand (docs/RELIABILITY.md describes it):
//
//   byte 0   options (kOption* below)
//   byte 1   padding before the template, in units of 4 bytes (with kOptionPad)
//   byte 2   the host stream's Read call that comes back short (endpoint target)
//   byte 3   how many bytes that short Read still delivers, at most one fewer than asked
//   then     start delimiter 0xFF end delimiter 0xFF variables 0xFF template
//
// Variables are separated by 0xFE, each "name=value" split at its first '='. The template is
// the rest of the input and may hold any byte.
#ifndef QELSORBX_FUZZ_FUZZCASE_H
#define QELSORBX_FUZZ_FUZZCASE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "MemoryBytes.h"
#include "qelsorbx.h"

namespace qelsorbx::fuzz {

enum THostMode : uint8_t {
  hostAnswers = 0,     // answers "(" + name + ")"
  hostSilent = 1,      // never calls LookupAnswerRT: the field takes the last answer given
  hostAlternates = 2,  // answers on the first, third, ... call, silent on the others
  hostAnswersEmpty = 3,
};

inline constexpr uint8_t kOptionHostMask = 0x03;
inline constexpr uint8_t kOptionStaleAnswer = 0x04;   // an answer is left over from before
inline constexpr uint8_t kOptionExpand = 0x08;        // 0x01 / 0x02 in the template: delimiters
inline constexpr uint8_t kOptionLongDelims = 0x10;    // delimiters repeated past 1,024 bytes
inline constexpr uint8_t kOptionUpperVariants = 0x20; // each name set again upper-cased
inline constexpr uint8_t kOptionPad = 0x40;           // filler before the template
inline constexpr uint8_t kOptionFar = 0x80;           // template just before 64 KiB

struct TFuzzCase {
  std::string StartDelim;
  std::string EndDelim;
  // In the order they are given to SetVarsRT.
  std::vector<std::pair<std::string, std::string>> Vars;
  std::string Template;
  THostMode Host = hostAnswers;
  // What the answer slot holds when the merge begins.
  std::string InitialAnswer;
  unsigned ShortReadCall = 0;
  unsigned ShortReadKeep = 0;
};

TFuzzCase DecodeCase(const uint8_t* Data, size_t Size);

// What a host of Mode answers at its Call-th lookup (counted from 0) for Name; nothing when it
// stays silent.
std::optional<std::string> AnswerOf(THostMode Mode, unsigned Call, const std::string& Name);

// What the host saw of one merge, and what it answered.
struct TFuzzHost {
  THostMode Mode = hostAnswers;
  unsigned Lookups = 0;
  std::vector<std::string> Names;
  std::vector<int32_t> Progress;
  std::string Result;
  unsigned Results = 0;

  static void QX_CALL OnProgress(TMergeContext Context, int32_t Percent);
  static void QX_CALL OnLookup(TMergeContext Context, const char* Name, int32_t NameLen);
  static void QX_CALL OnResult(TMergeContext Context, const char* Data, int32_t DataLen);
};

// A host stream over bytes in memory. One Read call, counted from 0, may be made to come back
// short.
struct TFuzzStream {
  explicit TFuzzStream(std::string Content = {}, int64_t Position = 0)
      : Bytes{std::move(Content), Position} {}

  faults::TMemoryBytes Bytes;
  unsigned Reads = 0;
  int64_t ShortReadCall = -1;
  unsigned ShortReadKeep = 0;
  bool ShortReadMade = false;

  TMergeStream Interface();
};

// Empties the table, fills it from the case and leaves the case's initial answer in the slot.
void LoadTable(const TFuzzCase& Case);
// Leaves the case's initial answer in the slot.
void LoadAnswer(const TFuzzCase& Case);
// SetVarsRT, which must succeed.
void SetVar(const std::string& Name, const std::string& Value);

// Stops the run with a message when Holds is false: every difference is a finding.
void Expect(bool Holds, const char* What);

}  // namespace qelsorbx::fuzz

#endif

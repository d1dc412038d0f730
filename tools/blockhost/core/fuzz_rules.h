// The rules of `blockhost fuzz`: what every call of a run, and every step,
// must keep whatever the plug-in's model. Each has a stable id, which corpus
// files and the worker protocol carry, and a sentence, which reports give.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/enum_text.h"

namespace vexb::blockhost {

// The rules a run is held to, whatever the plug-in's model: every rule but
// the last is judged after each call (in this order, the first broken one
// counts), the last after each step.
enum class FuzzRule {
  kCheckVariablesAnswers,
  kModesAnswerDone,
  kNoStrayWrite,
  kOnlyDoubles,
  kInputsKept,
  kOutputsWritten,
  kOnlyCalculateWrites,
  kOwnStorage,
  kInstanceKept,
  kInitMarks,
  kFpState,
  kSameHistory,
};
// Each rule's stable id, what a corpus file keeps, and its sentence, what a
// report says.
struct FuzzRuleText {
  FuzzRule value;
  const char* id;
  const char* sentence;
};
inline constexpr FuzzRuleText kFuzzRules[] = {
    {FuzzRule::kCheckVariablesAnswers, "check-variables-answers",
     "CheckVariables answers its own text Done, any other BadVariables"},
    {FuzzRule::kModesAnswerDone, "modes-answer-done", "every mode but CheckVariables answers Done"},
    {FuzzRule::kNoStrayWrite, "no-stray-write", "nothing written outside the variables and the record's fields"},
    {FuzzRule::kOnlyDoubles, "only-doubles", "only doubles written"},
    {FuzzRule::kInputsKept, "inputs-kept", "Calculate keeps the inputs its description names"},
    {FuzzRule::kOutputsWritten, "outputs-written", "Calculate writes every output its description names"},
    {FuzzRule::kOnlyCalculateWrites, "only-calculate-writes", "only Calculate writes the variables"},
    {FuzzRule::kOwnStorage, "own-storage", "Calculate writes only the storage it is given"},
    {FuzzRule::kInstanceKept, "instance-kept", "Calculate keeps the instance"},
    {FuzzRule::kInitMarks, "init-marks", "Init makes an instance and marks the record as its revision says"},
    {FuzzRule::kFpState, "fp-state", "the floating-point state as the revision promises"},
    {FuzzRule::kSameHistory, "same-history", "blocks with the same history hold the same bits"},
};
static_assert(InOrder(kFuzzRules, FuzzRule::kSameHistory), "kFuzzRules lists every FuzzRule once, in order");
inline const FuzzRuleText& RuleText(FuzzRule rule) { return kFuzzRules[static_cast<std::size_t>(rule)]; }
// The rule of that id, or of that sentence (as corpus files kept it before
// there were ids); none for another text.
inline std::optional<FuzzRule> RuleNamed(std::string_view text) {
  for (const FuzzRuleText& rule : kFuzzRules)
    if (text == rule.id || text == rule.sentence) return rule.value;
  return std::nullopt;
}

}  // namespace vexb::blockhost

// What a check comes to, as the worker answers it and the reports give it:
// its result and detail, and how the request for it ended. Each enum has one
// table of its texts, held to the enum's order at compile time.
#pragma once

#include <string>
#include <utility>

#include "core/enum_text.h"

namespace vexb::blockhost {

enum class Result { kPass, kFail, kSkip };
inline constexpr EnumText<Result> kResultWords[] = {
    {Result::kPass, "pass"},
    {Result::kFail, "fail"},
    {Result::kSkip, "skip"},
};
static_assert(InOrder(kResultWords, Result::kSkip), "kResultWords lists every Result once, in order");
// "pass", "fail", "skip": as JSON and the protocol give it.
inline const char* ResultWord(Result result) { return TextOf(kResultWords, result); }
// "PASS", "FAIL", "SKIP": as the text and HTML reports give it.
inline std::string ResultTag(Result result) {
  std::string tag = ResultWord(result);
  for (char& c : tag) c = char(c - 'a' + 'A');
  return tag;
}

struct Verdict {
  Result result;
  std::string detail;
};
inline Verdict Pass(std::string detail) { return {Result::kPass, std::move(detail)}; }
inline Verdict Fail(std::string detail) { return {Result::kFail, std::move(detail)}; }
inline Verdict Skip(std::string detail) { return {Result::kSkip, std::move(detail)}; }

// How a request to a worker ended: the ending a report gives a check.
enum class RequestEnd {
  kAnswered,  // the worker answered
  kDied,      // a signal or an exception ended the worker
  kExited,    // the plug-in ended the process itself
  kTimeout,   // no answer within the time; the worker was stopped
  kGarbled,   // the worker sent something that is no answer
  kNoWorker,  // no worker process could be started
  // The worker answered with its refusal, where a command reports that as
  // an ending of its own (a fuzz run whose worker could not play it); a
  // supervisor's answer with a refusal has ended kAnswered.
  kRefused,
  kSandbox,  // the sandbox refused what the plug-in tried; the worker was stopped
};
inline constexpr EnumText<RequestEnd> kRequestEnds[] = {
    {RequestEnd::kAnswered, "answered"}, {RequestEnd::kDied, "died"},          {RequestEnd::kExited, "exited"},
    {RequestEnd::kTimeout, "timeout"},   {RequestEnd::kGarbled, "unreadable"}, {RequestEnd::kNoWorker, "no-worker"},
    {RequestEnd::kRefused, "error"},     {RequestEnd::kSandbox, "sandbox"},
};
static_assert(InOrder(kRequestEnds, RequestEnd::kSandbox), "kRequestEnds lists every RequestEnd once, in order");
// "answered", "died", "exited", "timeout", "unreadable", "no-worker", "error", "sandbox".
inline const char* RequestEndName(RequestEnd end) { return TextOf(kRequestEnds, end); }

}  // namespace vexb::blockhost

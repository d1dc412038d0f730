// The worker: the only place where blockhost loads and calls a plug-in. It
// answers requests, one JSON text each:
//   {"op":"load","plugin":PATH}          {"loaded":true,"binding":{...}} or
//                                        {"loaded":false,"status":N,"error":TEXT}
//   {"op":"signature"[,"given":SIG]}     {"signature":SIG} or {"error":TEXT,"status":N}
//   {"op":"revision","signature":SIG}    {"revision":N,"flag":F}
//   {"op":"check","name":NAME,"signature":SIG,"given":BOOL,"revision":N,"references":FOLDER,
//    "variables":[{"name":NAME,"role":ROLE}...]}
//                                        {"result":"pass"|"fail"|"skip","detail":TEXT};
//                                        a check of many runs sends {"progress":true}
//                                        after each, and the time limit starts again
//   {"op":"fuzz","seed":S,"runs":N,"blocks":K,"calls":C,"signature":SIG,"revision":N,
//    "roles":[ROLE...][,"keep":[STEP...]]}
//                                        {"runs":PLAYED,"rule":RULE,"detail":TEXT,"step":N}:
//                                        seeds S to S+N-1, each from the plug-in's fresh
//                                        state, up to the first that breaks a rule (the
//                                        last played; rule empty when none did)
//   {"op":"trace"}                       {"ok":true}; from then on every call into the
//                                        plug-in sends {"trace":TEXT} before the answer
//   {"op":"run","signature":SIG,"sets":[[K,BITS]...],"columns":[K...],
//    "rows":[[BITS|null...]...],"steps":N}
//                                        {"steps":[[BITS...]...],"notes":[TEXT...],"stray":TEXT}
// Doubles travel as the 64 bits of their IEEE 754 form, so that every value,
// NaN payloads and -0 included, comes back as it went.
// A worker process first sends {"ready":VERSION}. When the plug-in ends it,
// it sends what it knows before it goes: {"during":CALL} (a crash),
// {"died":TEXT,"during":CALL} (an exception, on Windows),
// {"during":CALL,"aborted":true} (abort(), which on Windows ends the process
// with status 3), {"exited":true,"during":CALL} (the plug-in called exit).
#pragma once

#include <functional>

#include <nlohmann/json.hpp>

#include "blockhost.h"

namespace vexb::blockhost {

using Json = nlohmann::ordered_json;

// What a worker holds between requests: the plug-in it loaded last.
struct WorkerState {
  LoadedPlugin plugin;
};

// Answers one request; `send` takes the messages that come before the
// answer (trace lines).
Json AnswerRequest(WorkerState& state, const Json& request, const std::function<void(const Json&)>& send);

// The main of a worker process: answers requests until its input ends.
int WorkerMain();

// A JSON text on one line; bytes that are not UTF-8 are replaced.
std::string OneLine(const Json& value);

}  // namespace vexb::blockhost

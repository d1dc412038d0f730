// The worker: the only place where blockhost loads and calls a plug-in. It
// answers requests, one a line, as protocol.h says.
#pragma once

#include <functional>

#include <nlohmann/json.hpp>

#include "core/protocol.h"
#include "plugin/loaded_plugin.h"

namespace vexb::blockhost {

// Takes the messages a worker sends before its answer (progress, trace
// lines).
using MessageHandler = std::function<void(const Message&)>;

// What a worker holds between requests: the plug-in it loaded last.
struct WorkerState {
  LoadedPlugin plugin;
};

// Answers one request; `send` takes the messages that come before the
// answer (trace lines).
Message AnswerRequest(WorkerState& state, const Message& request, const MessageHandler& send);

// The main of a worker process: answers requests until its input ends.
int WorkerMain();

}  // namespace vexb::blockhost

#include <filesystem>

#include "commands/commands.h"

namespace vexb::blockhost {

Probe ProbePlugin(Supervisor& supervisor, const std::string& path, const std::optional<std::string>& signature,
                  bool revision_needed) {
  Probe probe;
  PluginOutcome& outcome = probe.outcome;
  outcome.plugin = path;
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    outcome.load_status = kMissingFile;
    outcome.load_error = path + ": no such file";
    return probe;
  }
  const Answer load = supervisor.Load(path);
  outcome.load_output = probe.load_printed = load.output;
  if (!load.answered()) {
    const bool no_worker = load.end == RequestEnd::kNoWorker;
    outcome.load_status = no_worker ? kNoWorker : kNotLoadable;
    // A loader's refusal names the file itself.
    outcome.load_error = no_worker && load.detail.rfind(path, 0) == 0 ? load.detail
                         : no_worker                                  ? path + ": " + load.detail
                                                                      : path + ": cannot be loaded: " + load.detail;
    return probe;
  }
  if (load.refusal) {
    outcome.load_status = load.refusal->status;
    outcome.load_error = load.refusal->error;
    return probe;
  }
  const LoadReply loaded = load.Get<LoadReply>();
  // A worker answered, not the loader's refusal: it loaded the file or
  // tried to.
  if (!loaded.refused) {
    outcome.loader = supervisor.LoaderName();
    outcome.sandbox = supervisor.SandboxName();
    outcome.platform = supervisor.WorkerPlatform();
  }
  if (!loaded.loaded) {
    outcome.load_status = loaded.status;
    outcome.load_error = loaded.error;
    return probe;
  }
  const Binding binding = loaded.binding.value_or(Binding{});
  outcome.binding = binding.detail;
  outcome.binding_complete = binding.complete;
  outcome.huge_value_calls = binding.huge_value_calls;
  outcome.incompatible_calls = binding.incompatible_calls;

  // The block's shape, given or found, and the revision Init marks, which
  // most checks need: each found by a request of its own, so that a crash in
  // one mode costs only what needs that mode.
  if (signature) {
    outcome.signature = *signature;
  } else {
    const Answer found = supervisor.Ask(SignatureRequest{});
    outcome.load_output += found.output;
    if (!found.answered()) {
      probe.no_signature = "finding the signature, it " + found.detail;
    } else if (found.refusal) {
      probe.no_signature = found.refusal->error;
    } else {
      outcome.signature = found.Get<SignatureReply>().signature;
    }
  }
  if (!outcome.signature.empty() && revision_needed) {
    const Answer found = supervisor.Ask(RevisionRequest{outcome.signature});
    outcome.load_output += found.output;
    if (found.answered() && !found.refusal) {
      outcome.revision = found.Get<RevisionReply>().revision;
    } else if (found.answered()) {
      probe.no_revision = "revision unknown: " + found.refusal->error;
    } else {
      probe.no_revision = "revision unknown: finding it (Init, Cleanup), the plug-in " + found.detail;
    }
  }
  return probe;
}

}  // namespace vexb::blockhost

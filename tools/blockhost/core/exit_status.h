// blockhost's exit statuses: the names the commands return and the meaning
// that --help prints for each, in one table.
#pragma once

#include <cstddef>

namespace vexb::blockhost {

// One per kind of error.
enum ExitStatus : int {
  kOk = 0,
  kCheckFailed = 1,
  kUsage = 2,
  kMissingFile = 3,
  kNotLoadable = 4,
  kNoEntryPoint = 5,
  kSignatureRefused = 6,
  kBadValue = 7,
  kBadVariable = 8,
  kBadCsv = 9,
  kNoInstance = 10,
  kDiffersFromReference = 11,
  kNothingChecked = 12,
  kPluginEnded = 13,
  kNoWorker = 14,
  kStrayWrite = 15,
};

struct ExitStatusMeaning {
  ExitStatus status;
  // What --help says of it; a line break goes on on a line of its own,
  // indented under the first.
  const char* meaning;
};

// Every status, in order, as --help lists them.
inline constexpr ExitStatusMeaning kExitStatuses[] = {
    {kOk, "success (check: every plug-in passed every check; inspect: every fact of every file)"},
    {kCheckFailed, "check: at least one check failed; inspect: at least one fact failed"},
    {kUsage,
     "bad command line, or a --signature that is not '{', S and D, '}'; merge: a shard's report\n"
     "missing or given twice, or reports of different runs"},
    {kMissingFile, "the plug-in file does not exist"},
    {kNotLoadable, "the file cannot be loaded as a library"},
    {kNoEntryPoint, "the library exports no vexbcppBlockEntryPoint"},
    {kSignatureRefused, "the plug-in refuses the signature, or accepts none that shape tries"},
    {kBadValue, "a --set value that does not parse"},
    {kBadVariable, "a variable (--set or CSV column, Vk or a name) that the block does not have, or a signal"},
    {kBadCsv,
     "an --input, --reference, --manifest or fuzz corpus file, or a report given to merge, cannot be\n"
     "read, or is malformed (unknown or repeated column, wrong number of cells, bad number; the\n"
     "message gives the line)"},
    {kNoInstance, "Init left no instance"},
    {kDiffersFromReference, "run: a step differs from the --reference file"},
    {kNothingChecked, "check, inspect: no check ran (a folder with no plug-in, or --only and --skip leave no check)"},
    {kPluginEnded,
     "run, shape: the plug-in crashed, ended the process itself, did not finish within --timeout,\n"
     "or its worker sent nothing readable"},
    {kNoWorker,
     "no worker process could be started (no wine, no blockhost of the plug-in's platform\n"
     "installed, the --worker-command not found)"},
    {kStrayWrite,
     "run: the plug-in wrote outside the variables and the record's fields (the first such\n"
     "call and byte are named)"},
};

// The status of a run whose plug-ins ended in `a` and in `b`: any error over
// a failed check, a failed check over success, and of two errors the later
// in the table, so that a run that mixes good files, empty folders and
// missing ones ends with the worst of them whatever their order.
constexpr int Worst(int a, int b) {
  if (a == kOk || b == kOk) return a == kOk ? b : a;
  if (a == kCheckFailed || b == kCheckFailed) return a == kCheckFailed ? b : a;
  return a > b ? a : b;
}

// The table holds every status once, at the index of its number.
constexpr bool ExitStatusesInOrder() {
  std::size_t index = 0;
  for (const ExitStatusMeaning& entry : kExitStatuses)
    if (entry.status != static_cast<int>(index++)) return false;
  return index == kStrayWrite + 1;
}
static_assert(ExitStatusesInOrder(), "kExitStatuses lists every ExitStatus once, in the order of their numbers");

}  // namespace vexb::blockhost

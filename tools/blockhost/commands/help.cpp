// blockhost's --help text: the description above the options and the footer
// below them, the usage of every command and what each does as the commands
// give them, what holds for all, and the exit statuses as kExitStatuses gives
// them.
#include "commands/help.h"

#include <cstddef>
#include <string>

#include "core/exit_status.h"

namespace vexb::blockhost {
namespace {

// What holds for every command, after their usages and before what each
// does.
constexpr const char* kWorkers =
    R"(Every command loads the plug-in only in worker processes, started from this program: a plug-in
that crashes (on any thread), ends the process, hangs or prints cannot end, stop or garble
blockhost. Each request to a worker (the load, the signature, one check, the run) has --timeout
seconds (default 20); past it the worker is stopped and the request reported as not finished.
Workers run with the C library's heap checking on where it exists (glibc's, the Windows heap's).
Each plug-in's worker is chosen from its file's format and machine, read before anything starts:
this program for its own kind; for another platform P (windows-32, windows-64, linux-32,
linux-64) the blockhost of P installed beside this one, looked for in D/P/, D/../P/ and
D/../lib/vexblocks/P/ (D: this program's folder), on Linux a Windows one under wine (wine or
wine64 on PATH or in /usr/lib/wine; BLOCKHOST_WINE_PATH, folders separated by colons, searched
instead when set), in WINEPREFIX or else a prefix of its own under $XDG_CACHE_HOME (or
~/.cache)/vexblocks/, made before the first worker where it is missing, and made again, once,
where no worker starts in it (a WINEPREFIX is never changed). A file that no worker here loads
(no image, an ELF file on Windows, another machine) is refused at once (status 4). A worker of
each kind is started before the first plug-in of that kind; one whose worker is not there or
does not start (no wine, wine without its 32-bit half, no blockhost of its platform) has every
check in error saying what is missing and the command that installs it (status 14). Folders are searched for .dll and .so files whatever the
case of their names. --worker-command "PROGRAM ARGS" starts every worker as that command
followed by --worker instead, e.g. a blockhost of another platform under a loader of one's own;
a file of another kind than that blockhost's is refused at once. Every worker runs confined, set
up once before it loads the plug-in: on Linux it reads only what loading and running need and
writes only a scratch folder of its own, makes no connection, starts no program or process and
reaches no process outside it; on Windows a job object holds it to one process; its memory is
held to --memory-limit MIB (default 1024) and its environment to what it needs. What a plug-in
tries that the sandbox sees fails the check that ran, naming the attempt. --sandbox strict
refuses to start a worker that cannot be confined whole (--sandbox on, the default, says once
what this system cannot confine); --no-sandbox runs the workers unconfined, for a debugger.
)";

// After what each command does, before the exit statuses.
constexpr const char* kValues =
    R"(VALUE: decimal (2.5, -1e-3), hexadecimal floating (0x1.8p1), inf, -inf, nan, -0; values beyond
the range of a double are refused.

exit status:
)";

// Follows the exit-status table. It is the only part of the footer with no trailing newline, so
// the text ends on its last sentence.
constexpr const char* kAfterStatuses =
    R"(check exits with 3, 4 or 5 for the first plug-in that could not be loaded (the others are still
checked; a plug-in that crashes or ends the process while it is loaded counts as 4), else 1 when
a check failed; 0 only when every check of every plug-in ran and passed, or was skipped for the
reason it states. inspect exits with 3 for the first file that does not exist, else 1 when a fact
failed.)";

}  // namespace

// Shown above the options. Its lines are broken with "\n", and the last line has none.
const char* const kHelpDescription =
    "A complete host for block plug-ins: it exports all 545 host services (vexGetHugeDouble writes\n"
    "DBL_MAX = 0x1.fffffffffffffp+1023, vexIncompatibleDll is recorded, the others do nothing and\n"
    "answer 0) and keeps a BlockRecord and a VariableStorage per block. shape and run report on\n"
    "standard error what the plug-in's binding did at load.";

// The footer is built in a fixed order. First come "usage:" and every command's usage, then a
// blank line and kWorkers. Next come every command's help, a blank line and kValues, which ends in
// "exit status:\n". Last come one line per kExitStatuses entry, in the order that table holds, and
// then kAfterStatuses.
std::string HelpFooter(const std::vector<Command>& commands) {
  std::string text = "usage:\n";
  // The usages are joined with nothing between them, so each one must end in its own line break.
  for (const Command& command : commands) text += command.usage;
  // kWorkers ends in a newline, so the added "\n" leaves a blank line before the first command's
  // help.
  text += std::string("\n") + kWorkers + "\n";
  for (const Command& command : commands) text += command.help;
  text += std::string("\n") + kValues;
  for (const ExitStatusMeaning& entry : kExitStatuses) {
    // "  N  meaning", the number in a column two wide; a meaning's further
    // lines go under its first.
    std::string number = std::to_string(entry.status);
    // This pads a one-digit status on the right: 4 becomes "4 ". With the two spaces before it and
    // the one after it, the meaning starts after five characters.
    number.resize(2, ' ');
    std::string meaning = entry.meaning;
    // Five spaces after each newline line up a meaning's further lines under its first: "a\nb"
    // becomes "a\n     b". The search resumes inside the inserted spaces, which hold no newline,
    // so each newline is handled once.
    for (std::size_t at = meaning.find('\n'); at != std::string::npos; at = meaning.find('\n', at + 1))
      meaning.insert(at + 1, 5, ' ');
    text += "  " + number + " " + meaning + "\n";
  }
  return text + kAfterStatuses;
}

}  // namespace vexb::blockhost

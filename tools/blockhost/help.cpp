// blockhost's --help text: the description above the options and the footer
// below them, the usage of every command, what each does, and the exit
// statuses as kExitStatuses gives them.
#include "help.h"

#include <cstddef>
#include <string>

#include "exit_status.h"

namespace vexb::blockhost {
namespace {

// The usage and description of every command, as one raw string whose line breaks are printed as
// they stand. It ends with the "exit status:" heading and a line break, so HelpFooter can append
// the status table directly after it without a separator. Its text states behaviour implemented
// elsewhere (timeouts, worker selection, the fuzz rules, the inspect facts). A change in that
// behaviour needs a matching edit here, since nothing ties the two together.
constexpr const char* kCommands = R"(usage:
  blockhost shape PLUGIN [--timeout SECONDS]
  blockhost run PLUGIN [--signature SIG] [--set Vk=VALUE]... [--input FILE.csv | --steps N]
                       [--format table|csv|json] [--trace[=FILE]] [--plot FILE.svg]
                       [--reference FILE.csv [--tolerance REL] [--max-differences N]] [--timeout SECONDS]
  blockhost check PLUGIN|FOLDER... [--signature SIG] [--only NAME,...] [--skip NAME,...]
                       [--format text|json] [--json FILE] [--junit FILE] [--html FILE]
                       [--references FOLDER] [--timeout SECONDS] [-j N] [--in-process]
  blockhost check --list
  blockhost fuzz PLUGIN|FOLDER... [--seed S] [--runs N | --duration SECONDS] [--blocks K]
                       [--calls N] [--signature SIG] [-j N] [--corpus FOLDER] [--print-steps]
                       [--format text|json] [--json FILE] [--junit FILE] [--timeout SECONDS]
                       [--in-process]
  blockhost fuzz PLUGIN --replay FILE [--timeout SECONDS] [--in-process]
  blockhost inspect PLUGIN|FOLDER... [--manifest FILE.tsv] [--machine i386|x86-64]
                       [--format text|json|tsv] [--json FILE] [--junit FILE]

Every command loads the plug-in only in worker processes, started from this program: a plug-in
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
a file of another kind than that blockhost's is refused at once.

shape   prints the StructureSignature that the plug-in accepts, found by asking CheckVariables:
        "{SS}" followed by 0 to 64 "D"s, then the same with 0, 1 and 3 to 8 leading "S"s.
run     creates one block (signature given or found), sets the --set values (after Init; every
        double starts at 0, every signal at 0), runs one Calculate per step (--steps N, default 1)
        or per data row of --input, and prints the variables after each step; then Cleanup.
        --input: a header of double variable names (V2,V3,...), then one row per step; an empty
        cell keeps the block's current value; blank lines and lines starting with # are skipped.
        --format csv prints step,V0,V1,...; table (default) aligns the same. Doubles print as
        the shortest text that reads back exactly (-0, inf, -inf, nan, -nan included); signals
        as integers. --format json prints one JSON document: the variables, the steps (each value
        as that text) and, with --reference, the differences.
        --plot FILE.svg draws the run: a panel per double variable (named as the plug-in's file
        describes it) over the steps, the run as a line, the --reference rows as hollow markers,
        differing cells marked, NaN, infinities and the huge value (DBL_MAX) as marks of their
        own, each point's exact value in its tooltip.
        --trace writes every entry-point call as it happens (mode, the CheckVariables text, the
        result, InstanceSlot and FlagByte before and after, the variables it changed) to
        standard error, or to FILE with --trace=FILE.
        --reference compares every step with a file that run --format csv wrote: doubles bit for
        bit (any NaN matches any NaN) or, with --tolerance REL, within REL times the larger
        magnitude; signals exactly. Every differing cell goes to standard error, step, variable,
        expected and got in decimal and hexadecimal, up to --max-differences N (default 50) and
        a count of the rest (status 11).
check   runs the contract checks on every plug-in given (a folder: every plug-in file in it) and
        prints PASS, FAIL or SKIP per check and one summary line per plug-in. A check fails when
        the plug-in breaks the contract, and also when it dies (signal or exception), ends the
        worker process itself (whatever the status), does not finish within --timeout, or the
        worker sends nothing readable; the other checks still run, in a fresh worker. A worker
        goes on from check to check and plug-in to plug-in while all is well. Every FAIL line ends
        with the command that repeats just that check in one process (--in-process, for a
        debugger: there a crash ends blockhost). What the plug-in printed is reported with the
        check; what a worker wrote before it was ready (wine making its prefix) is not. A check
        that --skip names is reported as skipped, "not selected". threads is skipped where a
        worker of its own, holding no plug-in, cannot start a second thread (32-bit wine under
        qemu-i386), and says so. -j N checks N plug-ins at once (default: the number of
        processors); the report keeps their order. --list names the checks. --format json writes the whole report as JSON
        instead of text; --json FILE writes it to FILE as well; --junit FILE writes it as JUnit
        XML (a testsuite per plug-in, with the loader and platform of its worker as properties, a
        testcase per check, whose time includes the start of the worker it waited for; a check
        that the plug-in cut short is an error, one it failed a failure). The JSON and JUnit files
        are written whenever asked for, with the reason when no check ran (status 12). --html
        FILE writes one self-contained HTML page (no script, nothing fetched): a section per
        plug-in with its checks, endings, output and repeat commands, and with --references its
        reference run drawn as run --plot draws it.
        --references FOLDER: the reference check runs NAME.input.csv (the
        inputs, as for --input) and compares with NAME.csv (as for --reference), where NAME is
        the plug-in's file name without its extension, or without a trailing _r<digits> too; the
        two files in FOLDER or in its subfolder NAME (FOLDER/NAME/NAME.csv).

fuzz    plays random sequences of entry-point calls on K blocks of each plug-in (--blocks, default
        4) and a twin of block 0, N calls a run (--calls, default 64): Init, Cleanup, Calculate,
        CheckVariables with its own text, near misses and none, idle modes, storage moved and
        refilled by the host (ordinary values, shared values and the edges of the range), the
        host's floating-point state varied (revision 1 entered unmasked too). Every call is judged
        by what holds for any plug-in: the answers, no byte written outside the variables and the
        record's fields, no signal written, only Calculate writing the variables and only in the
        storage it is given, the instance kept, the floating-point state as the revision promises,
        and the twin, which gets block 0's calls again a few steps later, holding the same bits
        after each (state shared between blocks shows). Run i uses seed S+i-1 (--seed, default 1);
        the steps are a function of the seed alone, the same on every platform (--print-steps
        prints them). --runs N (default 100) or --duration SECONDS. Every run starts from the
        plug-in's state right after its load: the workers load it once and write its image's
        writable memory back before each run; a run that fails is played again alone in a fresh
        worker, whose verdict counts. -j N plays in N lanes (default: the number of processors),
        each a worker taking the next seeds in turn; the report is the same whatever N: the
        seeds covered, the runs a second and the lanes, and the failures in the order of their
        seeds. The first failing run is shrunk to the fewest steps that still break the same rule,
        printed, with the command that replays it in one process. Runs go to workers as checks
        do: a crash, an exit or a hang ends that run with its named ending, and fuzzing goes on
        with the next seed; after 10 failing runs it stops. --corpus FOLDER replays first every
        run kept in FOLDER for this plug-in (each must no longer fail) and keeps each new failing
        run there, shrunk, as a small text file (NAME.seedS.txt); --replay FILE plays one such
        file and reports whether it still fails.

inspect reads plug-in files (a folder: every .dll and .so file in it) without loading them, on any
        platform, and prints PASS or FAIL per fact and one summary line per file. A PE DLL: its
        format and machine (i386 PE32 or x86-64 PE32+; --machine requires one), its type (an
        executable image, a DLL, 32-bit words in PE32), one export, vexbcppBlockEntryPoint, its
        imports (KERNEL32.dll and msvcrt.dll only, with GetModuleHandleA, GetProcAddress, malloc
        and free), the block of host service names it binds (rows 1 to 534: revision 1; 1 to 545:
        revision 2), its size (at most 64 KiB, a signature not counted), its DllCharacteristics
        (ASLR, NX and, in PE32, noSEH), its certificate table (an Authenticode signature's place,
        read, not verified: unsigned passes, a table past the file's end fails) and its version
        resource (FILEVERSION and PRODUCTVERSION equal, FileVersion and
        ProductVersion their text, FILETYPE VFT_DLL, OriginalFilename the file's name, a
        FileDescription naming the revision, a ProductName). An ELF shared object: its format,
        machine, type, one exported dynamic symbol, vexbcppBlockEntryPoint, the libraries it needs
        (the C and C++ runtimes only) and its service names. --manifest FILE.tsv (a build's
        deliverables.tsv: deliverable, model, revision, version) also holds each file to its row
        (the row of its name without extension): the revision, the version and the model named
        in the FileDescription. A file that is no PE or ELF image, or is cut short, fails its
        format or the fact whose table it cannot read. Every export name counts, a second name
        of an entry too. Only regular files of at most 64 MiB are read (a FIFO or a device is
        refused unread); a folder without plug-in files among other arguments is reported in its
        place. --format, --json and --junit as for check; --format tsv prints a row of facts per
        file instead: deliverable, rev, signature, machine, type, export, imports, names, bytes,
        version, flags, variables (empty where the file has none, "?" for a table that could not
        be read).

VALUE: decimal (2.5, -1e-3), hexadecimal floating (0x1.8p1), inf, -inf, nan, -0; values beyond
the range of a double are refused.

exit status:
)";

// The text printed after the status table. It has no leading line break because each table row
// HelpFooter writes already ends with one. It carries no trailing line break either, so whatever
// prints the footer decides the final newline.
constexpr const char* kAfterStatuses =
    R"(check exits with 3, 4 or 5 for the first plug-in that could not be loaded (the others are still
checked; a plug-in that crashes or ends the process while it is loaded counts as 4), else 1 when
a check failed; 0 only when every check of every plug-in ran and passed, or was skipped for the
reason it states. inspect exits with 3 for the first file that does not exist, else 1 when a fact
failed.)";

}  // namespace

// Defined outside the anonymous namespace, unlike the two strings above, so that code outside this
// file can reach it. Its lines are split by explicit "\n" escapes inside ordinary adjacent
// literals rather than by a raw string, and the last line has none. The hexadecimal DBL_MAX text
// is a description for the reader only; nothing here computes or checks it.
const char* const kHelpDescription =
    "A complete host for block plug-ins: it exports all 545 host services (vexGetHugeDouble writes\n"
    "DBL_MAX = 0x1.fffffffffffffp+1023, vexIncompatibleDll is recorded, the others do nothing and\n"
    "answer 0) and keeps a BlockRecord and a VariableStorage per block. shape and run report on\n"
    "standard error what the plug-in's binding did at load.";

// Builds the whole footer anew on each call: the command text first, then one row per entry of
// kExitStatuses in that table's own order, then kAfterStatuses. Because the rows come from
// kExitStatuses, adding or rewording a status there changes the help without touching this file.
std::string HelpFooter() {
  std::string text = kCommands;
  for (const ExitStatusMeaning& entry : kExitStatuses) {
    // "  N  meaning", the number in a column two wide; a meaning's further
    // lines go under its first.
    std::string number = std::to_string(entry.status);
    // Pads the number to a two-wide column. A one-digit status such as 4 becomes "4 ", while 14
    // stays "14". With the two leading spaces and the separating space, every meaning therefore
    // starts at column 5, whichever width the number has.
    number.resize(2, ' ');
    // A copy is needed because continuation lines get indented in place, and the entry's own text
    // must stay unchanged for other users of kExitStatuses.
    std::string meaning = entry.meaning;
    // After each line break of a meaning, five spaces are inserted so its further lines line up
    // under the first, at the same column 5 as above. The next search starts just after the break
    // it found, which is the first inserted space. Since spaces hold no line break, the loop moves
    // on to the next original break and never indents the same line twice. A meaning ending in a
    // line break would gain five trailing spaces before the row's own "\n".
    for (std::size_t at = meaning.find('\n'); at != std::string::npos; at = meaning.find('\n', at + 1))
      meaning.insert(at + 1, 5, ' ');
    // Each row ends with its own line break. This is what lets the next row, and finally
    // kAfterStatuses, begin on a fresh line.
    text += "  " + number + " " + meaning + "\n";
  }
  return text + kAfterStatuses;
}

}  // namespace vexb::blockhost

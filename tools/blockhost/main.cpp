// blockhost's command line: shape, run, check, inspect.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "blockhost.h"
#include "checks.h"
#include "commands.h"
#include "worker.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace vexb::blockhost {
namespace {

constexpr const char* kDescription =
    "A complete host for block plug-ins: it exports all 545 host services (vexGetHugeDouble writes\n"
    "DBL_MAX = 0x1.fffffffffffffp+1023, vexIncompatibleDll is recorded, the others do nothing and\n"
    "answer 0) and keeps a BlockRecord and a VariableStorage per block. shape and run report on\n"
    "standard error what the plug-in's binding did at load.";

constexpr const char* kFooter = R"(usage:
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
                       [--format text|json] [--json FILE] [--junit FILE]

Every command loads the plug-in only in worker processes, started from this program: a plug-in
that crashes (on any thread), ends the process, hangs or prints cannot end, stop or garble
blockhost. Each request to a worker (the load, the signature, one check, the run) has --timeout
seconds (default 20); past it the worker is stopped and the request reported as not finished.
Workers run with the C library's heap checking on where it exists (glibc's, the Windows heap's).
--worker-command "PROGRAM ARGS" starts the workers as that command followed by --worker instead:
a blockhost of another platform under its loader, such as "wine blockhost.exe" for 32-bit
Windows DLLs checked from Linux, which then loads and calls the plug-ins while this program
supervises, keeps the time and reports.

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
        check. -j N checks N plug-ins at once (default: the number of processors); the report
        keeps their order. --list names the checks. --format json writes the whole report as JSON
        instead of text; --json FILE writes it to FILE as well; --junit FILE writes it as JUnit
        XML (a testsuite per plug-in, a testcase per check; a check that the plug-in cut short is
        an error, one it failed a failure). --html FILE writes one self-contained HTML page (no
        script, nothing fetched): a section per plug-in with its checks, endings, output and repeat
        commands, and with --references its reference run drawn as run --plot draws it.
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
        revision 2), its size (at most 64 KiB), its DllCharacteristics (ASLR, NX and, in PE32,
        noSEH) and its version resource (FILEVERSION and PRODUCTVERSION equal, FileVersion and
        ProductVersion their text, FILETYPE VFT_DLL, OriginalFilename the file's name, a
        FileDescription naming the revision, a ProductName). An ELF shared object: its format,
        machine, type, one exported dynamic symbol, vexbcppBlockEntryPoint, the libraries it needs
        (the C and C++ runtimes only) and its service names. --manifest FILE.tsv (a build's
        deliverables.tsv: deliverable, model, revision, version) also holds each file to its row
        (the row of its name without extension): the revision, the version and the model named
        in the FileDescription. A file that is no PE or ELF image, or is cut short, fails its
        format or the fact whose table it cannot read. --format, --json and --junit as for check.

VALUE: decimal (2.5, -1e-3), hexadecimal floating (0x1.8p1), inf, -inf, nan, -0; values beyond
the range of a double are refused.

exit status:
  0  success (check: every plug-in passed every check; inspect: every fact of every file)
  1  check: at least one check failed; inspect: at least one fact failed
  2  bad command line, or a --signature that is not '{', S and D, '}'
  3  the plug-in file does not exist
  4  the file cannot be loaded as a library
  5  the library exports no vexbcppBlockEntryPoint
  6  the plug-in refuses the signature, or accepts none that shape tries
  7  a --set value that does not parse
  8  a variable (--set or CSV column) that the block does not have, or a signal
  9  an --input, --reference, --manifest or fuzz corpus file cannot be read, or is malformed
     (unknown or repeated column, wrong number of cells, bad number; the message gives the line)
  10 Init left no instance
  11 run: a step differs from the --reference file
  12 check, inspect: no check ran (a folder with no plug-in, or --only and --skip leave no check)
  13 run, shape: the plug-in crashed, ended the process itself, did not finish within --timeout,
     or its worker sent nothing readable
  14 no worker process could be started
  15 run: the plug-in wrote outside the variables and the record's fields (the first such
     call and byte are named)
check exits with 3, 4 or 5 for the first plug-in that could not be loaded (the others are still
checked; a plug-in that crashes or ends the process while it is loaded counts as 4), else 1 when
a check failed; 0 only when every check of every plug-in ran and passed, or was skipped for the
reason it states. inspect exits with 3 for the first file that does not exist, else 1 when a fact
failed.)";

// CLI11's check that a --signature is well formed, with blockhost's message.
const CLI::Validator kSignatureText(
    [](const std::string& text) {
      return host::IsSignatureText(text) ? std::string() : "not '{', S and D letters, '}'";
    },
    "");

// A count: decimal digits only, so that "-1" is refused rather than wrapped.
const CLI::Validator kCount(
    [](const std::string& text) {
      return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos
                 ? std::string()
                 : "'" + text + "' is not a count";
    },
    "");

// Seconds for a request: a positive number.
const CLI::Validator kSeconds(
    [](const std::string& text) {
      char* end = nullptr;
      const double value = std::strtod(text.c_str(), &end);
      return !text.empty() && *end == '\0' && value > 0 && value <= 86400 ? std::string()
                                                                          : "'" + text + "' is not a number of seconds";
    },
    "");

unsigned Processors() {
#if defined(_WIN32)
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const long count = long(info.dwNumberOfProcessors);
#else
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
#endif
  return count > 0 ? unsigned(std::min(count, 64L)) : 1u;
}

int Main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--worker") return WorkerMain();
  CLI::App app(kDescription, "blockhost");
  // Paths such as /tmp/x.dll are plug-ins, never options, on Windows too.
  app.allow_windows_style_options(false);
  app.footer(kFooter);
  app.set_version_flag("--version", std::string("blockhost ") + VEXB_VERSION);
  app.require_subcommand(1);
  app.get_formatter()->column_width(28);

  WorkerOptions worker;
  std::string worker_command;
  const auto add_timeout = [&worker, &worker_command](CLI::App* command) {
    command->add_option("--timeout", worker.timeout, "seconds a request to a worker may take (default 20)")
        ->check(kSeconds)
        ->type_name("SECONDS");
    command
        ->add_option("--worker-command", worker_command,
                     "start workers as this command (words split at blanks, a word in double quotes may "
                     "hold blanks) and --worker, e.g. a Windows blockhost.exe under wine")
        ->type_name("\"PROGRAM ARGS\"");
  };
  std::string shape_plugin;
  CLI::App* shape = app.add_subcommand("shape", "print the StructureSignature that a plug-in accepts");
  shape->add_option("PLUGIN", shape_plugin, "the plug-in file")->required()->type_name("FILE");
  add_timeout(shape);

  RunOptions run_options;
  CLI::App* run = app.add_subcommand("run", "run a block of a plug-in and print its variables after each step");
  run->add_option("PLUGIN", run_options.plugin, "the plug-in file")->required()->type_name("FILE");
  run->add_option("--signature", run_options.signature, "the block's StructureSignature (default: found)")
      ->check(kSignatureText)
      ->type_name("SIG");
  run->add_option("--set", run_options.sets, "set double Vk to VALUE after Init (repeatable)")
      ->type_name("Vk=VALUE")
      ->allow_extra_args(false);
  CLI::Option* input =
      run->add_option("--input", run_options.input, "one step per data row of this CSV file")->type_name("FILE.csv");
  run->add_option("--steps", run_options.steps, "number of steps (default 1)")
      ->check(kCount)
      ->type_name("N")
      ->excludes(input);
  run->add_option("--format", run_options.format, "output format")
      ->check(CLI::IsMember({"table", "csv", "json"}).description(""))
      ->type_name("table|csv|json");
  run->add_option("--plot", run_options.plot, "draw the run (and the reference) as SVG into this file")
      ->type_name("FILE.svg");
  CLI::Option* trace =
      run->add_option("--trace", run_options.trace, "trace every entry-point call, to FILE with --trace=FILE")
          ->expected(0, 1)
          ->type_name("[=FILE]");
  CLI::Option* reference =
      run->add_option("--reference", run_options.reference, "compare every step with this CSV file")
          ->type_name("FILE.csv");
  run->add_option("--tolerance", run_options.tolerance, "relative tolerance for --reference (default: bit for bit)")
      ->check(CLI::NonNegativeNumber)
      ->needs(reference)
      ->type_name("REL");
  run->add_option("--max-differences", run_options.max_differences,
                  "differing cells listed, the rest counted (default 50)")
      ->check(kCount)
      ->needs(reference)
      ->type_name("N");
  add_timeout(run);

  std::vector<std::string> check_paths;
  CheckOptions check_options;
  std::string check_format = "text";
  bool list = false;
  std::vector<std::string> check_names;
  for (const Check& info : Checks()) check_names.push_back(info.name);
  check_options.jobs = Processors();
  CLI::App* check = app.add_subcommand("check", "run the contract checks on plug-ins");
  check->add_option("PLUGIN", check_paths, "plug-in files, or folders of them")->type_name("PATH");
  check->add_flag("--list", list, "name the checks and what each verifies");
  check->add_option("--signature", check_options.signature, "the block's StructureSignature (default: found)")
      ->check(kSignatureText)
      ->type_name("SIG");
  check->add_option("--only", check_options.only, "run only these checks (comma-separated, repeatable)")
      ->delimiter(',')
      ->allow_extra_args(false)
      ->check(CLI::IsMember(check_names))
      ->type_name("NAME,...");
  check->add_option("--skip", check_options.skip, "leave out these checks (comma-separated, repeatable)")
      ->delimiter(',')
      ->allow_extra_args(false)
      ->check(CLI::IsMember(check_names))
      ->type_name("NAME,...");
  check->add_option("--format", check_format, "report format on standard output")
      ->check(CLI::IsMember({"text", "json"}).description(""))
      ->type_name("text|json");
  check->add_option("--json", check_options.json_file, "write the report as JSON to this file as well")
      ->type_name("FILE");
  check->add_option("--references", check_options.references, "folder of reference runs for the reference check")
      ->check(CLI::ExistingDirectory)
      ->type_name("FOLDER");
  check->add_option("--junit", check_options.junit_file, "write the report as JUnit XML to this file")
      ->type_name("FILE");
  check->add_option("--html", check_options.html_file, "write the report as one HTML page to this file")
      ->type_name("FILE");
  check->add_option("-j,--jobs", check_options.jobs, "check N plug-ins at once (default: the processors)")
      ->check(CLI::Range(1u, 64u))
      ->type_name("N");
  check->add_flag("--in-process", worker.in_process, "run the checks in this process, without workers, for a debugger");
  add_timeout(check);

  std::vector<std::string> fuzz_paths;
  FuzzOptions fuzz_options;
  std::string fuzz_format = "text";
  CLI::App* fuzz = app.add_subcommand("fuzz", "play random call sequences against plug-ins and shrink what fails");
  fuzz->add_option("PLUGIN", fuzz_paths, "plug-in files, or folders of them")->required()->type_name("PATH");
  fuzz->add_option("--seed", fuzz_options.seed, "the first run's seed (default 1)")->type_name("S");
  CLI::Option* runs =
      fuzz->add_option("--runs", fuzz_options.runs, "runs per plug-in (default 100)")->check(kCount)->type_name("N");
  fuzz->add_option("--duration", fuzz_options.duration, "seconds per plug-in, instead of --runs")
      ->check(kSeconds)
      ->excludes(runs)
      ->type_name("SECONDS");
  fuzz->add_option("--blocks", fuzz_options.blocks, "blocks besides the twin (default 4)")
      ->check(CLI::Range(1u, 64u))
      ->type_name("K");
  fuzz->add_option("--calls", fuzz_options.calls, "calls a run (default 64)")
      ->check(CLI::Range(1u, 100000u))
      ->type_name("N");
  fuzz->add_option("--signature", fuzz_options.signature, "the block's StructureSignature (default: found)")
      ->check(kSignatureText)
      ->type_name("SIG");
  fuzz_options.jobs = Processors();
  fuzz->add_option("-j,--jobs", fuzz_options.jobs, "lanes, each a worker on seeds of its own (default: the processors)")
      ->check(CLI::Range(1u, 64u))
      ->type_name("N");
  fuzz->add_option("--corpus", fuzz_options.corpus, "replay the failing runs kept in FOLDER first; keep new ones there")
      ->type_name("FOLDER");
  fuzz->add_option("--replay", fuzz_options.replay, "play the failing run of this corpus file instead")
      ->check(CLI::ExistingFile)
      ->excludes(runs)
      ->type_name("FILE");
  fuzz->add_flag("--print-steps", fuzz_options.print_steps, "print every run's steps before its verdict");
  fuzz->add_option("--format", fuzz_format, "report format on standard output")
      ->check(CLI::IsMember({"text", "json"}).description(""))
      ->type_name("text|json");
  fuzz->add_option("--json", fuzz_options.json_file, "write the report as JSON to this file as well")
      ->type_name("FILE");
  fuzz->add_option("--junit", fuzz_options.junit_file, "write the report as JUnit XML to this file")->type_name("FILE");
  fuzz->add_flag("--in-process", worker.in_process, "play the runs in this process, without workers, for a debugger");
  add_timeout(fuzz);
  std::vector<std::string> inspect_paths;
  InspectOptions inspect_options;
  std::string inspect_format = "text";
  CLI::App* inspect = app.add_subcommand("inspect", "read plug-in files without loading them and report each fact");
  inspect->add_option("PLUGIN", inspect_paths, "plug-in files, or folders of them")->required()->type_name("PATH");
  inspect->add_option("--manifest", inspect_options.manifest, "hold each file to its row of this deliverables.tsv")
      ->type_name("FILE.tsv");
  inspect->add_option("--machine", inspect_options.machine, "require this machine")
      ->check(CLI::IsMember({"i386", "x86-64"}).description(""))
      ->type_name("i386|x86-64");
  inspect->add_option("--format", inspect_format, "report format on standard output")
      ->check(CLI::IsMember({"text", "json"}).description(""))
      ->type_name("text|json");
  inspect->add_option("--json", inspect_options.json_file, "write the report as JSON to this file as well")
      ->type_name("FILE");
  inspect->add_option("--junit", inspect_options.junit_file, "write the report as JUnit XML to this file")
      ->type_name("FILE");

  try {
    const std::string first = argc > 1 ? argv[1] : "";
    if (!first.empty() && first[0] != '-' && first != "shape" && first != "run" && first != "check" &&
        first != "fuzz" && first != "inspect")
      throw CLI::ExtrasError("unknown command " + std::string(argv[1]), CLI::ExitCodes::ExtrasError);
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::string where;
    for (CLI::App* sub : {shape, run, check, fuzz, inspect})
      if (sub->parsed()) where = sub->get_name() + ": ";
    std::fprintf(stderr, "blockhost: %s%s (see blockhost --help)\n", where.c_str(), e.what());
    return kUsage;
  }

  // Words split at blanks; double quotes keep a path with blanks one word.
  std::string word;
  bool quoted = false, in_word = false;
  for (const char c : worker_command + ' ') {
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (c == ' ' && !quoted) {
      if (in_word) worker.command.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }

  try {
    if (shape->parsed()) return ShapeCommand(shape_plugin, worker);
    if (run->parsed()) {
      if (trace->count() > 0 && !run_options.trace) run_options.trace = "";  // standard error
      run_options.worker = worker;
      return RunCommand(run_options);
    }
    if (fuzz->parsed()) {
      fuzz_options.json = fuzz_format == "json";
      fuzz_options.worker = worker;
      return FuzzCommand(fuzz_paths, fuzz_options);
    }
    if (inspect->parsed()) {
      inspect_options.json = inspect_format == "json";
      return InspectCommand(inspect_paths, inspect_options);
    }
    if (list) return ListCommand();
    if (check_paths.empty()) throw Fatal{kUsage, "check: no PLUGIN given (see blockhost --help)"};
    check_options.json = check_format == "json";
    check_options.worker = worker;
    return CheckCommand(check_paths, check_options);
  } catch (const Fatal& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "blockhost: %s\n", error.message.c_str());
    return error.status;
  }
}

}  // namespace
}  // namespace vexb::blockhost

int main(int argc, char** argv) { return vexb::blockhost::Main(argc, argv); }

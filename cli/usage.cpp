/*
 * Builds the program's help text and its messages for usage errors and for a report that cannot be
 * created or deleted. The help text is one string constant, put together at compile time from
 * adjacent literals and two platform macros, so Windows builds show backslash paths and also list
 * /? as a help option. UsageText hands out that constant. UsageError escapes the message and any
 * suggestion, flushes stdout, writes one line to stderr and returns the usage exit status.
 * ReportNotCreatedHint looks at the parsed options to pick one of three hint lines.
 */
#include "cli/usage.h"

#include <cstdio>

#include "cli/exit_status.h"
#include "cli/quote.h"
#include "report/platform.h"
#include "report/run.h"

namespace strings {

namespace {

#ifdef _WIN32
// The report path and the help-option line differ by platform. They are spliced into kUsage by
// literal concatenation and then undefined, so they are not seen past the constant.
#define STRINGS_REPORT_IN_DIR "DIR\\strings.txt"
#define STRINGS_HELP_OPTIONS "  -h, --help, /?     show this help and exit\n"
#else
#define STRINGS_REPORT_IN_DIR "DIR/strings.txt"
#define STRINGS_HELP_OPTIONS "  -h, --help         show this help and exit\n"
#endif

// Adjacent literals join into one string with static storage, so UsageText can return the bare
// pointer and callers never free it. The exit-status section only describes what the run reports;
// it does not decide the status here.
constexpr const char* kUsage =
    "Usage: 3do-strings-cli [OPTIONS] [DIR...]\n"
    "Writes " STRINGS_REPORT_IN_DIR
    ": for every name in the string blocks of DIR's .3do\n"
    "files, which of name.3do, name.mip and name.srb exist in DIR.\n"
    "DIR defaults to the current folder. Folders are reported in the order of\n"
    "their paths' bytes, each once however it is named.\n"
    "\n"
    "  -r, --recursive    report on every folder under each DIR (DIR included)\n"
    "                     that holds a .3do file; hidden folders and links to\n"
    "                     folders are not entered, other folders are left alone\n"
    "  -j, --jobs N       report on N folders at a time, 1 to 256 (default: one\n"
    "                     per core), the last ones reading their input files on\n"
    "                     the spare workers (with 1, the run is one thread);\n"
    "                     fewer when too few files may be open (ulimit -n);\n"
    "                     output and reports do not depend on N\n"
    "      --missing      print PATH:0xOFFSET: NAME for each name without any\n"
    "                     companion file (OFFSET in hexadecimal)\n"
    "      --unused       print each .mip and .srb file of a reported folder that\n"
    "                     no lookup of the run found\n"
    "  -0, --null         end each --unused path with a NUL byte, not a newline,\n"
    "                     and write it as it is (for xargs -0)\n"
    "      --no-report    read and check as usual, but write and delete no report;\n"
    "                     the summaries say \"checked DIR\"\n"
    "      --json         print JSON Lines instead of the summary, as described\n"
    "                     in " STRINGS_JSON_DOC
    "\n"
    "  -o, --output FILE  write the report to FILE instead of " STRINGS_REPORT_IN_DIR
    ";\n"
    "                     - for standard output (one DIR, without -r); never\n"
    "                     an input file of the run\n" STRINGS_HELP_OPTIONS
    "      --version      show the version and exit\n"
    "\n"
    "With --missing or --unused, standard output holds the findings alone, one\n"
    "per line; the summaries and the totals go to standard error. Each failed\n"
    "input file gets a line FILE: REASON on standard error; the report records\n"
    "it with its error line. A path or name that holds a control character is\n"
    "printed in double quotes with C escapes (\"a\\nb\"); -0 and --json keep\n"
    "every byte.\n"
    "\n"
    "Exit status:\n"
    "  0  every report was written, every input file read to its end\n"
    "  1  a report could not be deleted, created or written, or the output\n"
    "     could not be printed (a reader that stops reading is no error), or\n"
    "     the run ran out of open files\n"
    "  2  usage error\n"
    "  3  --missing or --unused found something (every report was written)\n"
    "  4  the check is incomplete: an input file could not be read to its end\n"
    "     (its report records it with the error line), a folder holds no .3do\n"
    "     file (its report is the error line alone) or could not be opened or\n"
    "     listed, or holds more than 32766; --unused then lists no file of\n"
    "     such a folder and of its subfolders, and says so on standard error\n"
    "When several apply, the first of 1, 4, 3 wins. With --no-report, read\n"
    "\"checked\" for \"written\". --unused answers for the models of the run\n"
    "only: a model above DIR may use files below it.\n"
    "\n"
    "Examples:\n"
#ifdef _WIN32
    "  3do-strings-cli models              write models\\strings.txt\n"
    "  3do-strings-cli -r C:\\Games\\mods    every model folder under it\n"
    "  3do-strings-cli -r --missing mods   list names whose files are missing\n"
    "  3do-strings-cli -r --unused mods    list textures no model names\n"
    "  3do-strings-cli -r --no-report --missing --unused mods\n"
    "                                      check every folder, writing nothing\n"
    "  3do-strings-cli -r --json mods >r.jl\n"
    "                                      the same facts for programs\n"
    "  3do-strings-cli -o - D:\\            print the report of a CD in drive D:\n";
#else
    "  3do-strings-cli models                write models/strings.txt\n"
    "  3do-strings-cli -r -j 4 game          every folder of models under game\n"
    "  3do-strings-cli -r --missing game     list names whose files are missing\n"
    "  3do-strings-cli -r --unused game      list textures no model names\n"
    "  3do-strings-cli -r --no-report --missing --unused game\n"
    "                                        check every folder, writing nothing\n"
    "  3do-strings-cli -r --unused -0 game | xargs -0 ls -l\n"
    "                                        the unused files, for other tools\n"
    "  3do-strings-cli -r --json game >r.jl  the same facts for programs\n"
    "  3do-strings-cli -o - /media/cd        print the report of a read-only CD\n";
#endif

#undef STRINGS_REPORT_IN_DIR
#undef STRINGS_HELP_OPTIONS

}  // namespace

// Each call returns the same pointer, to text fixed at build time.
const char* UsageText() { return kUsage; }

int UsageError(const std::string& message, const std::string& suggestion) {
  // The message may quote arguments, which may hold anything.
  std::string shown;
  // The escaped copy goes into a separate string, so the caller's message stays as it was.
  AppendEscaped(shown, message);
  // Whatever went to stdout first comes first when both are one file.
  std::fflush(stdout);
  // With no suggestion, the line ends by pointing to --help, for example "3do-strings-cli: MSG
  // (try '3do-strings-cli --help')". With a suggestion, it follows after a semicolon instead.
  if (suggestion.empty()) {
    std::fprintf(stderr, "%s: %s (try '%s --help')\n", kProgram, shown.c_str(), kProgram);
  } else {
    std::string suggested;
    // The suggestion is escaped the same way as the message before it is printed.
    AppendEscaped(suggested, suggestion);
    std::fprintf(stderr, "%s: %s; %s\n", kProgram, shown.c_str(), suggested.c_str());
  }
  // Returning the status lets a caller write "return UsageError(...)" and exit with the usage code
  // in one step.
  return kExitUsage;
}

std::string ReportNotCreatedHint(const CliOptions& options) {
  // The hint starts with the program name, like UsageError's lines, so it reads as a line of its
  // own after the error line.
  std::string hint = std::string(kProgram) + ": ";
  // An -o path for which FolderProblem reports nothing is treated as a folder. The hint then
  // quotes the report path inside that folder as the file to give instead.
  if (options.haveOutput && FolderProblem(options.output).empty()) {
    hint += "-o takes a file, not a folder (such as -o " + Quoted(ReportPath(options.output)) + ")";
  } else if (options.recursive || options.folders.size() > 1) {
    // With -r or more than one DIR, a single -o file cannot take every folder's report, so this
    // wording names the one-DIR, no -r limit.
    hint +=
        "--no-report checks without writing; -o FILE writes a folder's report elsewhere (one "
        "DIR, no -r)";
  } else {
    // With one DIR and no -r, -o can take the report as is, so no limit is named.
    hint += "--no-report checks without writing; -o FILE writes the report elsewhere";
  }
  // The newline is added here, so the caller can print the hint as it comes, right after the
  // "cannot create|delete" line.
  return hint + "\n";
}

}  // namespace strings

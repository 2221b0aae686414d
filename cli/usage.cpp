#include "cli/usage.h"

#include <cstdio>

#include "cli/exit_status.h"
#include "cli/quote.h"

namespace strings {

namespace {

#ifdef _WIN32
#define STRINGS_REPORT_IN_DIR "DIR\\strings.txt"
#define STRINGS_HELP_OPTIONS "  -h, --help, /?     show this help and exit\n"
#else
#define STRINGS_REPORT_IN_DIR "DIR/strings.txt"
#define STRINGS_HELP_OPTIONS "  -h, --help         show this help and exit\n"
#endif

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
    "                     the spare workers (with 1, a second thread maps large\n"
    "                     input files); fewer when too few files may be open\n"
    "                     (ulimit -n); output and reports do not depend on N\n"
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
    "  0  every report was written (input files that could not be read are\n"
    "     recorded in it)\n"
    "  1  a report could not be deleted, created or written, or the output\n"
    "     could not be printed (a reader that stops reading is no error), or\n"
    "     the run ran out of open files\n"
    "  2  usage error\n"
    "  3  --missing or --unused found something (every report was written)\n"
    "  4  the input files of a folder could not be collected: it could not be\n"
    "     opened or listed, or it holds more than 32766 (its report holds the\n"
    "     error line alone)\n"
    "When several apply, the first of 1, 4, 3 wins. With --no-report, read\n"
    "\"checked\" for \"written\".\n"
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

const char* UsageText() { return kUsage; }

int UsageError(const std::string& message) {
  // The message may quote arguments, which may hold anything.
  std::string shown;
  AppendEscaped(shown, message);
  // Whatever went to stdout first comes first when both are one file.
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s (try '%s --help')\n", kProgram, shown.c_str(), kProgram);
  return kExitUsage;
}

}  // namespace strings

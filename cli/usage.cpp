#include "cli/usage.h"

#include <cstdio>

#include "cli/exit_status.h"
#include "cli/quote.h"

namespace strings {

namespace {

constexpr const char* kUsage =
    "Usage: 3do-strings-cli [OPTIONS] [DIR...]\n"
    "Writes DIR/strings.txt: for every name in the string blocks of DIR's .3do\n"
    "files, which of name.3do, name.mip and name.srb exist in DIR.\n"
    "DIR defaults to the current folder. Folders are reported in the order of\n"
    "their paths' bytes.\n"
    "\n"
    "  -r, --recursive    report on every folder under each DIR (DIR included)\n"
    "                     that holds a .3do file; hidden folders and links to\n"
    "                     folders are not entered, other folders are left alone\n"
    "  -j, --jobs N       report on N folders at a time (default: one per core);\n"
    "                     the output and the reports do not depend on N\n"
    "      --missing      print PATH:OFFSET: NAME for each name without any\n"
    "                     companion file (OFFSET in hexadecimal)\n"
    "      --unused       print each .mip and .srb file of a reported folder that\n"
    "                     no lookup of the run found\n"
    "      --json         print JSON Lines instead of the summary (see json.md)\n"
    "  -o, --output FILE  write the report to FILE instead of DIR/strings.txt;\n"
    "                     - for standard output (one DIR, without -r)\n"
    "      --help         show this help and exit\n"
    "      --version      show the version and exit\n"
    "\n"
    "Each failed input file gets a line FILE: REASON on standard error; the\n"
    "report records it with its error line.\n"
    "\n"
    "Exit status:\n"
    "  0  every report was written (input files that could not be read are\n"
    "     recorded in it)\n"
    "  1  a report could not be deleted, created or written, or the output\n"
    "     could not be printed\n"
    "  2  usage error\n"
    "  3  --missing or --unused found something (every report was written)\n"
    "  4  the input files of a folder could not be collected: it could not be\n"
    "     opened or listed, or it holds more than 32766 (its report holds the\n"
    "     error line alone)\n"
    "When several apply, the first of 1, 4, 3 wins.\n"
    "\n"
    "Examples:\n"
    "  3do-strings-cli models                write models/strings.txt\n"
    "  3do-strings-cli -r -j 4 game          every folder of models under game\n"
    "  3do-strings-cli -r --missing game     list names whose files are missing\n"
    "  3do-strings-cli -r --unused game      list textures no model names\n"
    "  3do-strings-cli -r --json game >r.jl  the same facts for programs\n"
    "  3do-strings-cli -o - /media/cd        print the report of a read-only CD\n";

}  // namespace

const char* UsageText() { return kUsage; }

int UsageError(const std::string& message) {
  // The message may quote arguments, which may hold anything.
  std::string shown;
  AppendEscaped(shown, message);
  std::fprintf(stderr, "%s: %s (try '%s --help')\n", kProgram, shown.c_str(), kProgram);
  return kExitUsage;
}

}  // namespace strings

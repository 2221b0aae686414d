/*
 * Reads the window's command line in two steps: the first --ask-folder before "--" is taken out,
 * and ParseFolderCommandLine reads what is left with --help and --version as its flags. askFolder
 * then stands only when nothing but "--" is left. The other functions build the texts said about
 * the line: help, version, usage on a terminal, usage in a box, and no display.
 */
#include "ui/shared/command_line.h"

#include <vector>

namespace strings {

namespace {

constexpr std::string_view kOptionsEnd = "--";
constexpr std::string_view kUsageLine = "Usage: 3do-strings [--ask-folder] [DIR]";

}  // namespace

WindowCommandLine ParseWindowCommandLine(int argc, const char* const* argv) {
  WindowCommandLine result;
  std::vector<const char*> rest(argv, argv + argc);
  for (auto it = rest.begin() + 1; it != rest.end() && *it != kOptionsEnd; ++it) {
    if (*it == kAskFolderOption) {
      // erase leaves it invalid, so the loop must stop here; one --ask-folder at most is taken
      // out, and one after "--" stays, to be read as DIR.
      rest.erase(it);
      result.askFolder = true;
      break;
    }
  }
  result.line = ParseFolderCommandLine(static_cast<int>(rest.size()), rest.data(),
                                       {kHelpOption, kVersionOption});
  if (result.askFolder) {
    // The line was accepted with no flag, so any argument but the first
    // "--" is DIR.
    bool optionsDone = false;
    // For example, "--ask-folder --" keeps askFolder, while "--ask-folder models" clears it so
    // models is used with no dialog; a flag, a refused option or a second "--" clears it too.
    for (auto it = rest.begin() + 1; it != rest.end(); ++it) {
      if (!optionsDone && *it == kOptionsEnd) {
        optionsDone = true;
      } else {
        result.askFolder = false;
        break;
      }
    }
  }
  return result;
}

std::string WindowHelp() {
  return std::string(kUsageLine) +
         "\n"
         "Opens the window whose Report button writes DIR/strings.txt;\n"
         "DIR defaults to the current folder.\n"
         "\n"
         "  --ask-folder  without DIR, ask for the folder in a dialog first\n"
         "  --help        show this help and exit\n"
         "  --version     show the version and exit\n"
         "\n"
         "Exit status: 0 when the window is closed or the dialog cancelled,\n"
         "2 for a usage error, a DIR that is not a folder, or no display.\n";
}

std::string WindowVersion() { return std::string("3do-strings ") + STRINGS_VERSION + "\n"; }

// The terminal form: the program's name, the error, then the whole help.
std::string WindowUsage(const std::string& error) {
  return "3do-strings: " + error + "\n" + WindowHelp();
}

std::string WindowUsageMessage(const FolderCommandLine& line) {
  return line.problem + "\n\n" + std::string(kUsageLine);
}

std::string WindowNoDisplay() {
  return "3do-strings: no display; 3do-strings-cli DIR runs without one\n";
}

}  // namespace strings

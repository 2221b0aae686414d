#include "ui/command_line.h"

#include <string_view>

#include "report/platform.h"

namespace strings {

WindowCommandLine ParseWindowCommandLine(int argc, const char* const* argv) {
  WindowCommandLine result;
  bool haveFolder = false;
  bool optionsDone = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!optionsDone && arg == "--") {
      optionsDone = true;
    } else if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
      result.error = "unknown option '" + std::string(arg) + "'";
      return result;
    } else if (haveFolder) {
      result.error = "more than one folder given";
      return result;
    } else {
      result.folder = arg;
      haveFolder = true;
    }
  }
  if (!haveFolder) {
    result.folder = ".";
    return result;
  }
  if (result.folder.empty()) {
    result.error = "the folder name is empty";
    return result;
  }
  if (const std::string problem = FolderProblem(result.folder); !problem.empty()) {
    result.error = result.folder + ": " + problem;
  }
  return result;
}

std::string WindowUsage(const std::string& error) {
  return "3do-strings: " + error +
         "\n"
         "Usage: 3do-strings [DIR]\n"
         "Opens the window whose Report button writes DIR/strings.txt;\n"
         "DIR defaults to the current folder.\n";
}

}  // namespace strings

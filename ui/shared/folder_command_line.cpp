/*
 * Splits the window's arguments into a flag, a single DIR, or a refusal with two wordings, one for
 * the terminal and one for a box. Reading stops at the first flag or fault, and only a DIR that
 * was given is checked with FolderProblem.
 */
#include "ui/shared/folder_command_line.h"

#include <algorithm>

#include "report/platform.h"

namespace strings {

FolderCommandLine ParseFolderCommandLine(int argc, const char* const* argv,
                                         std::initializer_list<std::string_view> flags) {
  FolderCommandLine result;
  bool haveFolder = false;
  bool optionsDone = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Only the first "--" ends the options; a later one is taken as DIR.
    if (!optionsDone && arg == "--") {
      optionsDone = true;
    } else if (!optionsDone && std::ranges::find(flags, arg) != flags.end()) {
      result.flag = arg;
      return result;
    } else if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
      result.error = "unknown option '" + std::string(arg) + "'";
      result.problem = "There is no option '" + std::string(arg) + "'.";
      return result;
    } else if (haveFolder) {
      result.error = "more than one folder given";
      result.problem = "More than one folder was given.";
      return result;
    } else {
      result.folder = arg;
      haveFolder = true;
    }
  }
  // With no DIR the folder is "." and FolderProblem is not asked.
  if (!haveFolder) {
    // Not `= "."`: g++ 12 at -O2 takes that assignment for an overlapping copy
    // (-Wrestrict).
    result.folder.assign(1, '.');
    return result;
  }
  // An empty argument counts as the one DIR given, and is refused.
  if (result.folder.empty()) {
    result.error = "the folder name is empty";
    result.problem = "The folder name is empty.";
    return result;
  }
  if (const std::string problem = FolderProblem(result.folder); !problem.empty()) {
    result.error = result.folder + ": " + problem;
    result.problem = "The folder '" + result.folder + "' cannot be opened: " + problem + ".";
  }
  return result;
}

}  // namespace strings

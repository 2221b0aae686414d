// A CLI run: the folders it names, their jobs, the totals and --unused.
#ifndef STRINGS_CLI_TREE_RUN_H_
#define STRINGS_CLI_TREE_RUN_H_

#include <cstdio>
#include <functional>
#include <string>

#include "cli/options.h"

namespace strings {

// Where a run prints, and what tests watch or hold up; empty for a real run.
struct TreeRunSeams {
  std::FILE* out = nullptr;  // standard output when null
  std::FILE* err = nullptr;  // standard error when null
  // Called with each subfolder's path just before the walk opens it.
  std::function<void(const std::string& path)> onEnter;
  // Called on the worker with each folder's path just before it runs.
  std::function<void(const std::string& path)> onFolderStart;
};

// Reports on the folders options name, with options.jobs workers that start
// on the first folder found while the walk goes on, prints what the options
// ask for in folder order and returns the exit status.
// REQUIRES: options.error and options.flag are empty.
int RunTree(const CliOptions& options, const TreeRunSeams& seams = {});

}  // namespace strings

#endif  // STRINGS_CLI_TREE_RUN_H_

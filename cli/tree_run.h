// A CLI run: the folders it names, their jobs, the totals and --unused.
#ifndef STRINGS_CLI_TREE_RUN_H_
#define STRINGS_CLI_TREE_RUN_H_

#include <cstdio>
#include <functional>
#include <string>

#include "cli/options.h"
#include "report/stop_request.h"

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

// What RunTree returns when it stopped: 128 and SIGINT's number, as shells
// tell an interrupted command. A front end ends the process as the
// interrupt that stopped it would.
inline constexpr int kExitStopped = 130;

// Reports on the folders options name, with options.jobs workers that start
// on the first folder found while the walk goes on, prints what the options
// ask for in folder order and returns the exit status.
// Once stop is requested, the walk and the workers stop, each report is
// left whole or absent (a run stopped halfway removes its temporary file),
// the live line is taken away, and RunTree returns kExitStopped without
// printing what closes a run (--unused, totals).
// REQUIRES: options.error and options.flag are empty.
int RunTree(const CliOptions& options, const TreeRunSeams& seams = {},
            const StopRequest* stop = nullptr);

}  // namespace strings

#endif  // STRINGS_CLI_TREE_RUN_H_

// A CLI run: the folders it names, their jobs, the totals and --unused.
#ifndef STRINGS_CLI_TREE_RUN_H_
#define STRINGS_CLI_TREE_RUN_H_

#include "cli/options.h"

namespace strings {

// Reports on the folders options name, with options.jobs workers, prints
// what the options ask for in folder order and returns the exit status.
// REQUIRES: options.error and options.flag are empty.
int RunTree(const CliOptions& options);

}  // namespace strings

#endif  // STRINGS_CLI_TREE_RUN_H_

// One folder of a CLI run: its report, and what it prints about it.
#ifndef STRINGS_CLI_FOLDER_JOB_H_
#define STRINGS_CLI_FOLDER_JOB_H_

#include <cstddef>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/output.h"
#include "cli/tree.h"
#include "report/run.h"

namespace strings {

// What a folder's run learned, for the totals and --unused.
struct FolderResult {
  bool reportFailed = false;
  bool inputsNotCollected = false;
  int inputFiles = 0;
  int failed = 0;
  long long names = 0;
  long long withoutCompanions = 0;
  // For --unused: the files in subfolders that lookups found, paths as the
  // user types them; and the folder's own .mip and .srb files that its own
  // lookups did not find when its inputs were reported, by name, each path
  // being candidateFolder followed by the name.
  std::vector<std::string> found;
  std::string candidateFolder;
  std::vector<std::string> candidates;
  // Its own .mip and .srb files whose names have no exact ANSI form: unused,
  // but not listed (they are told on stderr).
  long long unusedWithoutAnsiForm = 0;
};

// Writes folder's report and prints its lines, records and summary into
// output's slot; fills result. A folder with a problem gets no report. A
// folder found open is run through its handle, with its listing, which the
// run takes.
// With helpers, the run offers them some of its input files to read.
// REQUIRES: slot is written by no other thread.
void RunFolderJob(const CliOptions& options, TreeFolder& folder, size_t slot, OrderedOutput& output,
                  FolderResult& result, RunHelpers* helpers = nullptr);

}  // namespace strings

#endif  // STRINGS_CLI_FOLDER_JOB_H_

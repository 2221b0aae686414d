// One folder of a CLI run: its report, and what it prints about it.
#ifndef STRINGS_CLI_FOLDER_JOB_H_
#define STRINGS_CLI_FOLDER_JOB_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "cli/printer.h"
#include "report/run.h"
#include "tree/folder_result.h"
#include "tree/folder_source.h"
#include "tree/ordered_output.h"

namespace strings {

// Writes folder's report and prints its lines, records and summary into
// output's slot; fills result. A folder with a problem gets no report. A
// folder found open is run through its handle, with its listing, which the
// run takes.
// With helpers, the run offers them some of its input files to read.
// Throws RunStopped, printing nothing more, once stop is requested.
// REQUIRES: slot is written by no other thread.
void RunFolderJob(const CliOptions& options, TreeFolder& folder, size_t slot, OrderedOutput& output,
                  Printer& printer, FolderResult& result, RunHelpers* helpers = nullptr,
                  const StopRequest* stop = nullptr);

}  // namespace strings

#endif  // STRINGS_CLI_FOLDER_JOB_H_

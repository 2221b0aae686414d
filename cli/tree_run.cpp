#include "cli/tree_run.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "cli/exit_status.h"
#include "cli/folder_job.h"
#include "cli/json.h"
#include "cli/output.h"
#include "cli/quote.h"
#include "cli/tree.h"
#include "cli/usage.h"
#include "cli/wording.h"
#include "cli/workers.h"
#include "report/errors.h"
#include "report/platform.h"

namespace strings {

namespace {

// What the run learned from all its folders.
struct Totals {
  bool reportFailed = false;
  bool inputsNotCollected = false;
  int reported = 0;  // folders whose report was written and whose inputs were collected
  int inputFiles = 0;
  int failed = 0;
  long long names = 0;
  long long withoutCompanions = 0;
  long long unused = 0;

  void Add(const FolderResult& result) {
    reportFailed |= result.reportFailed;
    inputsNotCollected |= result.inputsNotCollected;
    if (!result.reportFailed && !result.inputsNotCollected) ++reported;
    inputFiles += result.inputFiles;
    failed += result.failed;
    names += result.names;
    withoutCompanions += result.withoutCompanions;
  }

  // The first of 1, 4, 3 that applies, else 0.
  int ExitStatus(const CliOptions& options) const {
    if (reportFailed) return kExitReportFailed;
    if (inputsNotCollected) return kExitInputsNotCollected;
    if ((options.missing && withoutCompanions > 0) || (options.unused && unused > 0)) {
      return kExitFound;
    }
    return kExitWritten;
  }
};

// Reports on every folder with up to options.jobs workers, each folder
// printing into its own slot of output.
void RunJobs(const CliOptions& options, const std::vector<TreeFolder>& folders,
             OrderedOutput& output, std::vector<FolderResult>& results) {
  const auto job = [&](size_t slot) {
    // Once the reader has gone, no report is started: nobody reads of it.
    if (!output.readerGone()) RunFolderJob(options, folders[slot], slot, output, results[slot]);
    output.AddFolderDone();
    output.Finish(slot);
  };
  // No memory left for a folder's run is that folder's failure.
  const auto failed = [&](size_t slot, const std::exception& e) {
    // The job may have said so itself before it ran out.
    if (!results[slot].reportFailed) {
      results[slot].reportFailed = true;
      try {
        const std::string why =
            dynamic_cast<const std::bad_alloc*>(&e) != nullptr ? "out of memory" : e.what();
        output.Write(slot, Stream::kErr,
                     std::string(kProgram) + ": " +
                         QuotedIn(folders[slot].path + ": " + why, folders[slot].path) + "\n");
      } catch (const std::exception&) {
        // Not even the message fits: the exit status still tells.
      }
    }
    output.AddFolderDone();
    output.Finish(slot);
  };
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  ForEachInParallel(folders.size(), options.jobs > 0 ? options.jobs : cores, job, failed);
}

// Appends to out, in folder order, each candidate of results that no lookup
// of any folder found; counts them in totals. Uses up results' found files.
void ListUnused(const CliOptions& options, std::vector<FolderResult>& results, Totals& totals,
                std::string& out) {
  std::unordered_set<std::string> found;
  for (FolderResult& result : results) {
    for (std::string& path : result.found) found.insert(std::move(path));
    result.found = {};
  }
  for (const FolderResult& result : results) {
    for (const std::string& path : result.candidates) {
      if (found.contains(path)) continue;
      ++totals.unused;
      if (options.json) {
        JsonObject(out).Bytes("record", "unused").Bytes("path", path).End();
      } else {
        // -0: the bytes as they are, for programs that split on NUL.
        if (options.null) {
          out += path;
          out += '\0';
        } else {
          AppendQuoted(out, path);
          out += '\n';
        }
      }
    }
  }
}

// The closing record, or with several folders the totals line.
void AppendTotals(const CliOptions& options, const Totals& totals, int status, std::string& out) {
  if (options.json) {
    JsonObject(out)
        .Bytes("record", "totals")
        .Number("folders", totals.reported)
        .Number("input_files", totals.inputFiles)
        .Number("names", totals.names)
        .Number("names_without_companions", totals.withoutCompanions)
        .Number("unused_files", totals.unused)
        .Number("failed_files", totals.failed)
        .Number("exit_status", status)
        .End();
  } else if (options.recursive || options.folders.size() > 1) {
    out += Counted(totals.reported, "folder", "folders") + ", " +
           Counted(totals.inputFiles, "input file", "input files") + ", " +
           Counted(totals.names, "name", "names") + ", " +
           std::to_string(totals.withoutCompanions) + " without companions, ";
    if (options.unused) out += Counted(totals.unused, "unused file", "unused files") + ", ";
    out += std::to_string(totals.failed) + " failed\n";
  }
}

}  // namespace

int RunTree(const CliOptions& options) {
  const std::vector<TreeFolder> folders = FindFolders(options.folders, options.recursive);
  const size_t count = folders.size();
  // No live line amid a report that goes to the terminal.
  const bool reportOnTerminal = options.reportOnStdout && IsTerminal(stdout);
  std::FILE* terminal = IsTerminal(stderr) && !reportOnTerminal ? stderr : nullptr;
  // One slot per folder, and one for what closes the run.
  OrderedOutput output(count + 1, stdout, stderr, terminal);
  std::vector<FolderResult> results(count);
  RunJobs(options, folders, output, results);

  Totals totals;
  for (const FolderResult& result : results) totals.Add(result);
  std::string unused;
  ListUnused(options, results, totals, unused);
  const int status = totals.ExitStatus(options);
  std::string closing;
  AppendTotals(options, totals, status, closing);
  if (!output.readerGone()) {
    output.Write(count, Stream::kOut, unused);
    // With findings on standard output, the totals keep out of their way.
    const bool findingsOnly = !options.json && (options.missing || options.unused);
    output.Write(count, findingsOnly ? Stream::kErr : Stream::kOut, closing);
  }
  output.ClearLine();
  // A reader that went away is no fault of the run: it ends quietly.
  if (const int error = output.FlushOut(); error != 0) {
    // The reports are whole, but a script reading the output would miss it.
    std::fprintf(stderr, "%s: %s\n", kProgram,
                 SystemMessage("cannot write to standard output", error).c_str());
    return kExitReportFailed;
  }
  return status;
}

}  // namespace strings

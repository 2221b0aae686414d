#include "cli/tree_run.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cli/exit_status.h"
#include "cli/folder_job.h"
#include "cli/json.h"
#include "cli/printer.h"
#include "cli/quote.h"
#include "cli/usage.h"
#include "cli/wording.h"
#include "report/errors.h"
#include "report/function_ref.h"
#include "report/platform.h"
#include "report/run.h"
#include "tree/folder_queue.h"
#include "tree/folder_source.h"
#include "tree/handle_budget.h"
#include "tree/ordered_output.h"
#include "tree/part_queue.h"
#include "tree/run_folders.h"
#include "tree/spin_mutex.h"
#include "tree/workers.h"

namespace strings {

namespace {

// What the run learned from all its folders.
struct Totals {
  bool reportFailed = false;
  bool inputsNotCollected = false;
  int reported = 0;            // folders whose report was written and whose inputs were collected
  bool withoutModels = false;  // a folder reported on holds no input file
  int inputFiles = 0;
  int failed = 0;
  long long names = 0;
  long long withoutCompanions = 0;
  long long unused = 0;
  // Unused files not listed: --unused could not be sure of them.
  long long withheld = 0;

  void Add(const FolderResult& result) {
    reportFailed |= result.reportFailed;
    inputsNotCollected |= result.inputsNotCollected;
    if (!result.reportFailed && !result.inputsNotCollected) {
      ++reported;
    }
    withoutModels |= result.withoutModels;
    inputFiles += result.inputFiles;
    failed += result.failed;
    names += result.names;
    withoutCompanions += result.withoutCompanions;
    unused += result.unusedWithoutAnsiForm;
  }

  // The first of 1, 4, 3 that applies, else 0.
  int ExitStatus(const CliOptions& options) const {
    if (reportFailed) return kExitReportFailed;
    // A model that was not read, or not to its end, is a finding the check
    // cannot pass; so is a folder without any.
    if (inputsNotCollected || failed > 0 || withoutModels || withheld > 0) return kExitIncomplete;
    if ((options.missing && withoutCompanions > 0) || (options.unused && unused > 0)) {
      return kExitFound;
    }
    return kExitWritten;
  }
};

// Reports on every folder with `workers` workers (RunFolders), each folder
// printing into its own slot of output while the walk goes on.
void RunJobs(const CliOptions& options, size_t workers, bool readAhead, FolderQueue& queue,
             PartQueue* parts, OrderedOutput& output, Printer& printer, const TreeRunSeams& seams,
             const StopRequest& stop) {
  RunFolders(
      workers, readAhead, queue, parts, output, [&](FolderQueue::Job& job, RunHelpers* helpers) {
        TreeFolder& folder = job.folder;
        const size_t slot = job.slot;
        FolderResult& result = *job.result;
        try {
          if (seams.onFolderStart) seams.onFolderStart(folder.path);
          // Once the reader has gone, no report is started: nobody reads of it.
          if (!printer.readerGone() && !stop.requested()) {
            RunFolderJob(options, folder, slot, output, printer, result, helpers, &stop);
          }
        } catch (const RunStopped&) {
          // Its report is whole or absent; nothing more is said of it.
        } catch (const std::exception& e) {
          // No memory left for a folder's run is that folder's failure; the job
          // may have said so itself before it ran out.
          if (!result.reportFailed) {
            result.reportFailed = true;
            try {
              output.Write(slot, Stream::kErr,
                           std::string(kProgram) + ": " +
                               QuotedIn(folder.path + ": " + FailureText(e), folder.path) + "\n");
            } catch (const std::exception&) {
              // Not even the message fits: the exit status still tells.
            }
          }
        }
        printer.AddFolderDone();
      });
}

constexpr size_t kUnusedPiece = size_t{64} << 10;
// A tree is cut into parts when it gives at least this many a worker, so
// that workers that finish early find parts left.
constexpr size_t kMinPartsPerWorker = 2;

// What --unused learned from every folder: the files in subfolders that
// lookups found, by their folder's identity and name, and what found links
// lead to.
struct FoundFiles {
  std::unordered_set<FoundKey, FoundKeyHash> inSubfolders;
  std::unordered_set<FileIdentity, FileIdentityHash> linkTargets;
};

// Which folders --unused withholds: those whose models were not all read to
// their end, and every folder below one of them, by identity whatever the
// paths. A folder's ancestors are found by going up through "..", each
// folder's answer kept, so that every folder is gone through once.
class WithheldFolders {
 public:
  // Withholds folder and every folder below it; why says why.
  void Add(const FileIdentity& folder, const std::string* why) { known_.emplace(folder, why); }
  bool empty() const { return known_.empty(); }

  // Why the folder at path, whose identity was identity, is withheld, or
  // null when it is not. A folder that is no longer the one at path is
  // withheld: what it holds now was not checked.
  const std::string* Why(const std::string& path, const FileIdentity& identity) {
    if (const auto known = known_.find(identity); known != known_.end()) return known->second;
    Directory folder = Directory::Open(path);
    try {
      if (!folder.valid() || folder.Identity() != identity) return &changed_;
    } catch (const RunFailure&) {
      return &changed_;
    }
    std::vector<FileIdentity> chain{identity};
    const std::string* why = nullptr;
    // Bounded whatever a file system reports: a chain this long is no tree.
    constexpr size_t kMaxDepth = size_t{1} << 20;
    while (chain.size() < kMaxDepth) {
      Directory parent = folder.OpenParent();
      std::optional<FileIdentity> above;
      try {
        if (parent.valid()) above = parent.Identity();
      } catch (const RunFailure&) {
      }
      if (!above || *above == chain.back()) break;  // the top
      if (const auto known = known_.find(*above); known != known_.end()) {
        why = known->second;
        break;
      }
      chain.push_back(*above);
      folder = std::move(parent);
    }
    for (const FileIdentity& id : chain) known_.emplace(id, why);
    return why;
  }

 private:
  std::unordered_map<FileIdentity, const std::string*, FileIdentityHash> known_;
  const std::string changed_ = "the folder changed during the run";
};

// Whether candidate name of the folder at folderPath (with its separator),
// open as folder, is a file that a found link leads to.
bool LinkedTo(const FoundFiles& found, const Directory& folder, std::string_view name) {
  if (!folder.valid()) return false;
  const std::optional<FileIdentity> target = folder.EntryIdentity(std::string(name));
  return target && found.linkTargets.contains(*target);
}

// ListUnused's part for one folder's candidates. path: room for a path.
// withheld: why they are not listed, or null.
void ListUnusedOf(const CliOptions& options, const FolderResult& result, const FoundFiles& found,
                  const std::string* withheld, std::string& path, std::string& out, Totals& totals,
                  FunctionRef<void(std::string& out)> flush,
                  FunctionRef<void(const std::string& text)> flushErr) {
  const UnusedCandidates& of = *result.unused;
  const std::string& folder = of.candidateFolder;
  // Most paths are written as they are: the folder's part is looked at once.
  const bool folderQuoted = folder.starts_with('"') || HoldsControl(folder);
  // Candidates are matched by identity only when lookups found links.
  Directory opened;
  if (!found.linkTargets.empty()) opened = Directory::Open(folder);
  FoundKey key;
  if (result.identity) key.folder = *result.identity;
  long long held = 0;
  for (size_t i = 0; i < of.candidates.size(); ++i) {
    if (of.candidates.dropped(i)) continue;
    const std::string_view name = of.candidates[i];
    if (result.identity && !found.inSubfolders.empty()) {
      key.name.assign(name);
      if (found.inSubfolders.contains(key)) continue;
    }
    if (!found.linkTargets.empty() && LinkedTo(found, opened, name)) continue;
    if (withheld != nullptr) {
      ++held;
      continue;
    }
    ++totals.unused;
    if (options.json || options.null || folderQuoted || (folder.empty() && name.starts_with('"')) ||
        HoldsControl(name)) {
      path.assign(folder);
      path += name;
    }
    if (options.json) {
      JsonObject(out).Bytes("record", "unused").Bytes("path", path).End();
    } else if (options.null) {
      // -0: the bytes as they are, for programs that split on NUL.
      out += path;
      out += '\0';
    } else if (!folderQuoted && !(folder.empty() && name.starts_with('"')) && !HoldsControl(name)) {
      out += folder;
      out += name;
      out += '\n';
    } else {
      AppendQuoted(out, path);
      out += '\n';
    }
    if (out.size() >= kUnusedPiece) flush(out);
  }
  if (held == 0) return;
  totals.withheld += held;
  // Said where the findings are not: on standard error, and as a record.
  std::string note = std::string(kProgram) + ": ";
  const std::string shown = folder.empty() ? std::string(".") : folder.substr(0, folder.size() - 1);
  AppendQuoted(note, shown);
  note += ": " + Counted(held, "file", "files") + " not listed as unused: ";
  AppendEscaped(note, *withheld);
  note += '\n';
  flushErr(note);
  if (options.json) {
    JsonObject(out)
        .Bytes("record", "unused_withheld")
        .Bytes("folder", shown)
        .Number("files", held)
        .Bytes("why", *withheld)
        .End();
    if (out.size() >= kUnusedPiece) flush(out);
  }
}
// Appends to out, in folder order, each candidate of results (lists of them,
// one after the other) that no lookup of any folder found; counts them in
// totals. The candidates of a folder whose models, or an enclosing
// folder's, were not all read to their end are counted apart and told to
// flushErr, not listed. Uses up results' found files.
// out goes to flush whenever it holds kUnusedPiece bytes or more, and at the
// end: a million unused files need not be held at once.
void ListUnused(const CliOptions& options, const std::vector<std::deque<FolderResult>*>& results,
                Totals& totals, FunctionRef<void(std::string& out)> flush,
                FunctionRef<void(const std::string& text)> flushErr) {
  std::string out;
  FoundFiles found;
  WithheldFolders withheld;
  for (std::deque<FolderResult>* list : results) {
    for (FolderResult& result : *list) {
      if (!result.withheld.empty() && result.identity) {
        withheld.Add(*result.identity, &result.withheld);
      }
      if (!result.unused) continue;
      for (FoundKey& key : result.unused->found) found.inSubfolders.insert(std::move(key));
      result.unused->found = {};
      for (const FileIdentity& target : result.unused->linkTargets)
        found.linkTargets.insert(target);
      result.unused->linkTargets = {};
    }
  }
  std::string path;
  for (const std::deque<FolderResult>* list : results) {
    for (const FolderResult& result : *list) {
      if (!result.unused) continue;
      const std::string* why = nullptr;
      if (!result.withheld.empty()) {
        why = &result.withheld;
      } else if (!withheld.empty() && result.identity) {
        const std::string& folder = result.unused->candidateFolder;
        why = withheld.Why(folder.empty() ? std::string(".") : folder, *result.identity);
      }
      ListUnusedOf(options, result, found, why, path, out, totals, flush, flushErr);
    }
  }
  flush(out);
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
        .Number("unused_withheld", totals.withheld)
        .Number("failed_files", totals.failed)
        .Number("exit_status", status)
        .End();
  } else if (options.recursive || options.folders.size() > 1) {
    out += Counted(totals.reported, "folder", "folders") + ", " +
           Counted(totals.inputFiles, "input file", "input files") + ", " +
           Counted(totals.names, "name", "names") + ", " +
           std::to_string(totals.withoutCompanions) + " without companions, ";
    if (options.unused) out += Counted(totals.unused, "unused file", "unused files") + ", ";
    if (totals.withheld > 0) out += std::to_string(totals.withheld) + " not listed as unused, ";
    out += std::to_string(totals.failed) + " failed\n";
  }
}

}  // namespace

int RunTree(const CliOptions& options, const TreeRunSeams& seams, const StopRequest* stop) {
  std::FILE* const out = seams.out != nullptr ? seams.out : stdout;
  std::FILE* const err = seams.err != nullptr ? seams.err : stderr;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t wanted = options.jobs > 0 ? options.jobs : cores;
  // As many workers as the handles left allow: a run never runs out of
  // them. A lone worker reads ahead only where they allow that too.
  RunShape shape;
  shape.mayCut = options.recursive && options.folders.size() == 1;
  const size_t handlesLeft = OpenFilesLeft();
  const size_t workers = WorkersThatFit(wanted, handlesLeft, shape);
  if (workers == 0) {
    const std::string message =
        std::string(kProgram) + ": too few open files allowed: " + std::to_string(handlesLeft) +
        " more may be opened, a run needs " + std::to_string(HandlesNeeded(1, shape)) +
        " (raise the limit: ulimit -n)\n";
    std::fputs(message.c_str(), err);
    return kExitReportFailed;
  }
  shape.readsAhead = true;
  const bool readAhead = workers == 1 && cores > 1 && HandlesNeeded(1, shape) <= handlesLeft;
  const StopRequest& stopRequest = stop != nullptr ? *stop : StopRequest::Never();
  // The walk stops too, before the next subfolder it opens.
  std::function<void(const std::string& path)> onEnter = seams.onEnter;
  if (stop != nullptr) {
    onEnter = [&](const std::string& path) {
      stopRequest.Check();
      if (seams.onEnter) seams.onEnter(path);
    };
  }
  FolderSource source(options.folders, options.recursive, onEnter);
  // No live line amid a report that goes to the terminal.
  const bool reportOnTerminal = options.reportOnStdout && IsTerminal(out);
  std::FILE* terminal = IsTerminal(err) && !reportOnTerminal ? err : nullptr;
  // A report on standard output is written past the output: what goes to
  // standard error meanwhile goes at once, so that both keep their order.
  Printer printer(out, err, terminal, !options.reportOnStdout);
  OrderedOutput output(0, printer, kMaxHeldText, printer.live());
  printer.Attach(output);
  printer.SetFinding(options.recursive || options.folders.size() > 1);
  FolderQueue queue(
      source, output, [&] { printer.SetFinding(false); }, stopRequest);
  // One tree on several workers: cut into parts, each walked by one worker,
  // when that hands out the same folders.
  std::optional<PartQueue> parts;
  if (shape.mayCut && workers > 1) {
    try {
      parts.emplace(
          FolderSource::Parts(options.folders.front(), kMinPartsPerWorker * workers, onEnter),
          output, workers + 1, stopRequest, [&] { printer.SetFinding(false); });
    } catch (const std::bad_alloc&) {
      // The whole walk, then.
    } catch (const TooManyOpenFiles&) {
      // The whole walk, then, which fails as it meets the same.
    } catch (const RunStopped&) {
      // Nothing more is walked.
    }
  }
  RunJobs(options, workers, readAhead, queue, parts ? &*parts : nullptr, output, printer, seams,
          stopRequest);
  if (parts) parts->CloseUnended();
  if (stopRequest.requested()) {
    // What the run found is not whole: it closes with nothing.
    printer.ClearLine();
    printer.FlushOut();
    return kExitStopped;
  }
  const std::vector<std::deque<FolderResult>*> results =
      parts ? parts->Results() : std::vector{&queue.results()};
  const std::string walkFailure = parts ? parts->walkFailure() : queue.walkFailure();
  // What closes the run comes after every folder.
  const size_t closingSlot = output.AddSlot(false);

  Totals totals;
  bool anyFolder = false;
  for (const std::deque<FolderResult>* list : results) {
    for (const FolderResult& result : *list) totals.Add(result);
    anyFolder |= !list->empty();
  }
  // A tree without any model checked nothing.
  if (!anyFolder) totals.withoutModels = true;
  if (!walkFailure.empty()) {
    totals.reportFailed = true;
    output.Write(closingSlot, Stream::kErr, std::string(kProgram) + ": " + walkFailure + "\n");
  }
  // Written as it is found: nothing is written once the reader has gone.
  ListUnused(
      options, results, totals,
      [&](std::string& unused) {
        output.Write(closingSlot, Stream::kOut, unused);
        unused.clear();
      },
      [&](const std::string& text) { output.Write(closingSlot, Stream::kErr, text); });
  const int status = totals.ExitStatus(options);
  std::string closing;
  AppendTotals(options, totals, status, closing);
  if (!printer.readerGone()) {
    // With findings on standard output, the totals keep out of their way.
    const bool findingsOnly = !options.json && (options.missing || options.unused);
    output.Write(closingSlot, findingsOnly ? Stream::kErr : Stream::kOut, closing);
  }
  printer.ClearLine();
  // A reader that went away is no fault of the run: it ends quietly.
  if (const int error = printer.FlushOut(); error != 0) {
    // The reports are whole, but a script reading the output would miss it.
    std::fprintf(err, "%s: %s\n", kProgram,
                 SystemMessage("cannot write to standard output", error).c_str());
    return kExitReportFailed;
  }
  return status;
}

}  // namespace strings

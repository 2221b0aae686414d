#include "cli/tree_run.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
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
#include "tree/unused.h"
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
void RunJobs(const CliOptions& options, size_t workers, FolderQueue& queue, PartQueue* parts,
             OrderedOutput& output, Printer& printer, const TreeRunSeams& seams,
             const StopRequest& stop) {
  RunFolders(workers, queue, parts, output, [&](FolderQueue::Job& job, RunHelpers* helpers) {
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

// Prints what VisitUnused finds: the unused files on standard output as
// lines, NUL-ended paths or JSON records, the withheld ones on standard
// error (and as records), counted in totals. out goes to flush whenever it
// holds kUnusedPiece bytes or more, and at the end: a million unused files
// need not be held at once.
class UnusedPrinter final : public UnusedVisitor {
 public:
  UnusedPrinter(const CliOptions& options, Totals& totals,
                FunctionRef<void(std::string& out)> flush,
                FunctionRef<void(const std::string& text)> flushErr)
      : options_(options), totals_(totals), flush_(flush), flushErr_(flushErr) {}
  ~UnusedPrinter() override { flush_(out_); }

  void Unused(const UnusedCandidates& of, std::string_view name) override {
    const std::string& folder = of.candidateFolder;
    ++totals_.unused;
    // Most paths are written as they are.
    const bool plain = !options_.json && !options_.null && !folder.starts_with('"') &&
                       !HoldsControl(folder) && !(folder.empty() && name.starts_with('"')) &&
                       !HoldsControl(name);
    if (plain) {
      out_ += folder;
      out_ += name;
      out_ += '\n';
    } else {
      path_.assign(folder);
      path_ += name;
      if (options_.json) {
        JsonObject(out_).Bytes("record", "unused").Bytes("path", path_).End();
      } else if (options_.null) {
        // -0: the bytes as they are, for programs that split on NUL.
        out_ += path_;
        out_ += '\0';
      } else {
        AppendQuoted(out_, path_);
        out_ += '\n';
      }
    }
    if (out_.size() >= kUnusedPiece) flush_(out_);
  }

  void Withheld(const UnusedCandidates& of, long long files, const std::string& why) override {
    const std::string& folder = of.candidateFolder;
    totals_.withheld += files;
    // Said where the findings are not: on standard error, and as a record.
    std::string note = std::string(kProgram) + ": ";
    const std::string shown =
        folder.empty() ? std::string(".") : folder.substr(0, folder.size() - 1);
    AppendQuoted(note, shown);
    note += ": " + Counted(files, "file", "files") + " not listed as unused: ";
    AppendEscaped(note, why);
    note += '\n';
    flushErr_(note);
    if (options_.json) {
      JsonObject(out_)
          .Bytes("record", "unused_withheld")
          .Bytes("folder", shown)
          .Number("files", files)
          .Bytes("why", why)
          .End();
      if (out_.size() >= kUnusedPiece) flush_(out_);
    }
  }

 private:
  const CliOptions& options_;
  Totals& totals_;
  FunctionRef<void(std::string& out)> flush_;
  FunctionRef<void(const std::string& text)> flushErr_;
  std::string out_;
  std::string path_;
};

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
  // them.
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
  OrderedOutput output(printer, kMaxHeldText, printer.live());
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
          output, stopRequest, [&] { printer.SetFinding(false); });
    } catch (const std::bad_alloc&) {
      // The whole walk, then.
    } catch (const TooManyOpenFiles&) {
      // The whole walk, then, which fails as it meets the same.
    } catch (const RunStopped&) {
      // Nothing more is walked.
    }
  }
  RunJobs(options, workers, queue, parts ? &*parts : nullptr, output, printer, seams, stopRequest);
  if (parts) parts->CloseUnended();
  if (stopRequest.requested()) {
    // What the run found is not whole: it closes with nothing.
    printer.ClearLineAfterStop();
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
  {
    // FunctionRef keeps no copy: the writers live as long as the printer.
    const auto writeOut = [&](std::string& text) {
      output.Write(closingSlot, Stream::kOut, text);
      text.clear();
    };
    const auto writeErr = [&](const std::string& text) {
      output.Write(closingSlot, Stream::kErr, text);
    };
    UnusedPrinter unused(options, totals, writeOut, writeErr);
    VisitUnused(results, unused);
  }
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

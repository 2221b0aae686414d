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
#include "tree/folder_source.h"
#include "tree/handle_budget.h"
#include "tree/ordered_output.h"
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

// What the run says of a failure it did not expect: memory ran out, as a rule.
std::string FailureText(const std::exception& e) {
  return dynamic_cast<const std::bad_alloc*>(&e) != nullptr ? "out of memory" : e.what();
}

// The output's slots that each part of a tree may take, its end included.
static_assert(sizeof(size_t) >= 8, "a part's slots need 64-bit numbers");
constexpr size_t kPartSlots = size_t{1} << 32;
constexpr size_t kMaxPartFolders = kPartSlots - 1;
// No slot taken yet.
constexpr size_t kNoSlot = SIZE_MAX;

// Hands out the folders to run, each with its slot of the output and its
// result, in the order the source finds them; safe to call from any thread.
class FolderQueue {
 public:
  // onEnd: called once, under the queue's lock, when the walk has ended.
  // With firstSlot, the folders take the output's slots from it on, one
  // after the other, else slots after every slot there is.
  // Once stop is requested, the walk ends.
  FolderQueue(FolderSource& source, OrderedOutput& output, std::function<void()> onEnd,
              const StopRequest& stop, std::optional<size_t> firstSlot = std::nullopt)
      : source_(source),
        output_(output),
        stop_(stop),
        onEnd_(std::move(onEnd)),
        nextSlot_(firstSlot),
        slotLimit_(firstSlot ? *firstSlot + kMaxPartFolders : 0) {}

  struct Job {
    TreeFolder folder;
    size_t slot;
    FolderResult* result;
    bool finish = true;  // the slot is the folder's alone: finished after its run
  };

  // The next folder, or nothing at the end. The walk goes on under the lock,
  // as far as the next folder, while other workers run theirs. With
  // lookahead: the one taken by the last call, run since, is handed back,
  // and with a folder comes another to run after it, if the walk has one:
  // opened and listed without the lock, a subfolder that the walk comes to
  // soon costs little under it. One lock a folder.
  //
  // With solo: a worker alone on the queue keeps one slot for its folders
  // one after the other, *solo (kNoSlot before the first), which Next
  // finishes once another worker takes folders too or the walk ends; the
  // worker finishes it when it stops taking folders before that.
  std::optional<Job> Next(std::optional<FolderSource::Lookahead>* lookahead = nullptr,
                          size_t* solo = nullptr) {
    std::lock_guard lock(mutex_);
    if (lookahead != nullptr && *lookahead) {
      source_.Finish(**lookahead);
      lookahead->reset();
    }
    if (ended_.load(std::memory_order_relaxed)) return std::nullopt;
    std::optional<TreeFolder> folder;
    try {
      if (!stop_.requested()) folder = source_.Next();
    } catch (const RunStopped&) {
      // Stopped inside the walk: it ends here.
    } catch (const std::exception& e) {
      // Memory ran out for the walk: the folders not found yet are lost.
      walkFailure_ = FailureText(e);
    }
    if (folder && nextSlot_ && *nextSlot_ == slotLimit_) {
      walkFailure_ = "more than " + std::to_string(kMaxPartFolders) + " folders in one part";
      folder.reset();
    }
    const bool alone = solo != nullptr && !shared();
    if (solo != nullptr && *solo != kNoSlot && (!folder || !alone)) {
      output_.Finish(*solo);
      *solo = kNoSlot;
    }
    if (!folder) {
      ended_.store(true, std::memory_order_release);
      onEnd_();
      return std::nullopt;
    }
    results_.emplace_back();
    Job job{std::move(*folder), 0, &results_.back()};
    if (alone && *solo != kNoSlot) {
      job.slot = *solo;
      output_.CountFolder();
    } else {
      if (nextSlot_) {
        job.slot = (*nextSlot_)++;
        output_.AddSlotAt(job.slot);
      } else {
        job.slot = output_.AddSlot();
      }
      if (alone) *solo = job.slot;
    }
    job.finish = !alone;
    // Alone on the walk, a worker has no use for lookaheads: they serve
    // workers that wait for the walk's lock.
    if (lookahead != nullptr && shared()) {
      try {
        // Past the folders that other workers take meanwhile.
        *lookahead = source_.TakeLookahead(lookaheadSkip_);
      } catch (const std::bad_alloc&) {
      }
    }
    return job;
  }

  // How many of the subfolders the walk comes to next a lookahead leaves to
  // it: as many as the workers that take folders while a lookahead is out.
  void SetLookaheadSkip(size_t skip) { lookaheadSkip_ = skip; }

  // Whether the walk has ended: Next hands out nothing more.
  bool ended() const { return ended_.load(std::memory_order_acquire); }

  // Counts a worker that takes folders from the queue while it lives.
  class Draining {
   public:
    explicit Draining(FolderQueue& queue) : queue_(queue) { ++queue_.draining_; }
    ~Draining() { --queue_.draining_; }
    Draining(const Draining&) = delete;
    Draining& operator=(const Draining&) = delete;

   private:
    FolderQueue& queue_;
  };
  // Whether several workers take folders from the queue now.
  bool shared() const { return draining_.load(std::memory_order_relaxed) > 1; }

  // REQUIRES: every worker has returned.
  std::deque<FolderResult>& results() { return results_; }
  const std::string& walkFailure() const { return walkFailure_; }

 private:
  SpinThenWaitMutex mutex_;
  FolderSource& source_;
  OrderedOutput& output_;
  const StopRequest& stop_;
  const std::function<void()> onEnd_;
  std::deque<FolderResult> results_;  // by slot; elements stay where they are
  std::atomic<bool> ended_ = false;   // written under mutex_, read also without
  std::atomic<int> draining_ = 0;
  std::string walkFailure_;
  size_t lookaheadSkip_ = 1;
  std::optional<size_t> nextSlot_;
  const size_t slotLimit_;
};

// The parts of one tree (FolderSource::Parts), each with a queue of its own
// and a range of the output's slots, closed by a slot that finishes when
// the part's walk ends. Workers take the parts in order, one each while
// parts are left, then join the first part still walked. Workers on
// different parts share nothing but the output. Safe to call from any
// thread.
class PartQueue {
 public:
  // onAllEnded: called once every part's walk has ended.
  PartQueue(std::vector<std::unique_ptr<FolderSource>> sources, OrderedOutput& output,
            size_t lookaheadSkip, const StopRequest& stop, std::function<void()> onAllEnded)
      : output_(output), onAllEnded_(std::move(onAllEnded)) {
    parts_.reserve(sources.size());
    for (size_t k = 0; k < sources.size(); ++k) {
      // Slots of part k: its folders from (k + 1) * kPartSlots on, its end
      // the last before the next part's.
      const size_t first = (k + 1) * kPartSlots;
      const size_t end = first + kPartSlots - 1;
      Part& part = parts_.emplace_back();
      part.end = end;
      part.source = std::move(sources[k]);
      part.queue = std::make_unique<FolderQueue>(
          *part.source, output_,
          [this, end] {
            output_.Finish(end);
            if (ended_.fetch_add(1) + 1 == parts_.size()) onAllEnded_();
          },
          stop, first);
      part.queue->SetLookaheadSkip(lookaheadSkip);
    }
    // Last: the output has no slot of a part that is not there.
    size_t added = 0;
    try {
      for (; added < parts_.size(); ++added) output_.AddSlotAt(parts_[added].end, false);
    } catch (...) {
      for (size_t k = 0; k < added; ++k) output_.Finish(parts_[k].end);
      throw;
    }
  }

  // The queue of the next part no worker has taken, else of the first part
  // still walked; null when every part's walk has ended.
  FolderQueue* Pick() {
    if (const size_t k = next_.fetch_add(1, std::memory_order_relaxed); k < parts_.size()) {
      return parts_[k].queue.get();
    }
    for (const Part& part : parts_) {
      if (!part.queue->ended()) return part.queue.get();
    }
    return nullptr;
  }

  // Every part's results, in order. REQUIRES: every worker has returned.
  std::vector<std::deque<FolderResult>*> Results() {
    std::vector<std::deque<FolderResult>*> all;
    for (Part& part : parts_) all.push_back(&part.queue->results());
    return all;
  }
  // The first part's walk failure, if any. REQUIRES: every worker has returned.
  std::string walkFailure() const {
    for (const Part& part : parts_) {
      if (!part.queue->walkFailure().empty()) return part.queue->walkFailure();
    }
    return lost_ ? "out of memory" : "";
  }

  // Closes the parts whose walk no worker ended, as when every worker ran
  // out of memory: the output goes on past them. REQUIRES: every worker has
  // returned.
  void CloseUnended() {
    for (const Part& part : parts_) {
      if (part.queue->ended()) continue;
      output_.Finish(part.end);
      lost_ = true;
    }
  }

 private:
  struct Part {
    std::unique_ptr<FolderSource> source;
    std::unique_ptr<FolderQueue> queue;
    size_t end = 0;  // the slot that closes its range
  };
  OrderedOutput& output_;
  const std::function<void()> onAllEnded_;
  std::vector<Part> parts_;
  std::atomic<size_t> next_ = 0;
  std::atomic<size_t> ended_ = 0;
  bool lost_ = false;  // folders of a part were not walked
};

// Workers that have no folder left help the runs of those that have one: a
// folder of large models is read on every core at the end of a tree, or
// when it is the only one.
class HelpBoard final : public RunHelpers {
 public:
  // A worker that starts: Serve must follow.
  void Enter() {
    std::lock_guard lock(mutex_);
    ++workers_;
  }

  bool Idle() const noexcept override { return idle_.load(std::memory_order_relaxed) > 0; }

  void Offer(std::shared_ptr<HelpWanted> work) override {
    std::lock_guard lock(mutex_);
    std::erase_if(offers_, [](const auto& offer) { return !offer->Wanted(); });
    offers_.push_back(std::move(work));
    if (idle_ > 0) wake_.notify_all();
  }

  // Called by a worker that has no folder left: helps the runs offered until
  // every worker that entered is here. Never throws.
  void Serve() noexcept {
    std::unique_lock lock(mutex_);
    ++idle_;
    for (;;) {
      if (idle_ == workers_) {
        wake_.notify_all();
        return;
      }
      std::shared_ptr<HelpWanted> work;
      while (!offers_.empty() && !work) {
        if (offers_.front()->Wanted()) {
          work = offers_.front();
        } else {
          offers_.pop_front();
        }
      }
      if (!work) {
        wake_.wait(lock);
        continue;
      }
      lock.unlock();
      work->Help();
      lock.lock();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<HelpWanted>> offers_;
  size_t workers_ = 0;
  std::atomic<size_t> idle_ = 0;  // changed under mutex_
};

// A lone worker's runs have no helper, but a core to spare: each reads its
// large files on a thread of its own.
class SpareCore final : public RunHelpers {
 public:
  bool Idle() const noexcept override { return false; }
  std::optional<ReadAheadSettings> ReadsAhead() const noexcept override {
    return ReadAheadSettings{};
  }
  void Offer(std::shared_ptr<HelpWanted>) override {}
};

// Reports on every folder with `workers` workers: those of parts when given,
// each part walked by one worker, else those of queue, each folder printing
// into its own slot of output while the walk goes on.
// readAhead: a lone worker's runs may read ahead, with a core to spare.
void RunJobs(const CliOptions& options, size_t workers, bool readAhead, FolderQueue& queue,
             PartQueue* parts, OrderedOutput& output, Printer& printer, const TreeRunSeams& seams,
             const StopRequest& stop) {
  RunHelpers* helpers = nullptr;     // set below, before any folder runs
  RunHelpers* runHelpers = nullptr;  // what the runs are given
  const auto run = [&](FolderQueue::Job& job) {
    TreeFolder& folder = job.folder;
    const size_t slot = job.slot;
    FolderResult& result = *job.result;
    try {
      if (seams.onFolderStart) seams.onFolderStart(folder.path);
      // Once the reader has gone, no report is started: nobody reads of it.
      if (!printer.readerGone() && !stop.requested()) {
        RunFolderJob(options, folder, slot, output, printer, result, runHelpers, &stop);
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
    // The folder's handle and listing go before the next folder is taken.
    folder = {};
    printer.AddFolderDone();
    if (job.finish) output.Finish(slot);
  };
  HelpBoard board;
  SpareCore spareCore;
  if (workers > 1) {
    helpers = runHelpers = &board;
  } else if (readAhead) {
    runHelpers = &spareCore;
  }
  queue.SetLookaheadSkip(workers + 1);
  const auto worker = [&](size_t) {
    board.Enter();
    const auto drain = [&](FolderQueue& from) {
      const FolderQueue::Draining draining(from);
      size_t solo = kNoSlot;
      struct FinishSolo {
        OrderedOutput& output;
        const size_t& slot;
        ~FinishSolo() {
          if (slot != kNoSlot) output.Finish(slot);
        }
      } finishSolo{output, solo};
      std::optional<FolderSource::Lookahead> lookahead;
      while (std::optional<FolderQueue::Job> job =
                 from.Next(helpers != nullptr ? &lookahead : nullptr, &solo)) {
        run(*job);
        // After the run: a lookahead may wait on a test's hold of the walk.
        if (lookahead) lookahead->Run();
      }
    };
    try {
      if (parts != nullptr) {
        while (FolderQueue* part = parts->Pick()) drain(*part);
      } else {
        drain(queue);
      }
    } catch (...) {
      board.Serve();
      throw;
    }
    board.Serve();
  };
  const auto failed = [&](size_t, const std::exception&) {};
  ForEachInParallel(workers, workers, worker, failed);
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

/*
 * Each worker drains either the single queue or, through Pick, part after part, running each job
 * and then finishing its slot. With one worker, no help board is given to run.
 */
#include "tree/run_folders.h"

#include <optional>

#include "tree/help_board.h"
#include "tree/workers.h"

namespace strings {

void RunFolders(size_t workers, FolderQueue& queue, PartQueue* parts, OrderedOutput& output,
                FunctionRef<void(FolderQueue::Job& job, RunHelpers* helpers)> run) {
  HelpBoard board;
  RunHelpers* const helpers = workers > 1 ? &board : nullptr;
  const auto runJob = [&](FolderQueue::Job& job) {
    run(job, helpers);
    // The folder's handle and listing go before the next folder is taken.
    job.folder = {};
    if (job.finish) output.Finish(job.slot);
  };
  const auto worker = [&](size_t) {
    board.Enter();
    const auto drain = [&](FolderQueue& from) {
      const FolderQueue::Draining draining(from);
      // Whatever slot Next leaves in solo is finished when drain ends, normally or by exception,
      // so later slots are not held behind it.
      size_t solo = kNoSlot;
      struct FinishSolo {
        OrderedOutput& output;
        const size_t& slot;
        ~FinishSolo() {
          if (slot != kNoSlot) output.Finish(slot);
        }
      } finishSolo{output, solo};
      while (std::optional<FolderQueue::Job> job = from.Next(&solo)) runJob(*job);
    };
    try {
      if (parts != nullptr) {
        while (FolderQueue* part = parts->Pick()) drain(*part);
      } else {
        drain(queue);
      }
    } catch (...) {
      // Serve runs on both paths, so a throwing worker reaches it as the others do.
      board.Serve();
      throw;
    }
    board.Serve();
  };
  const auto failed = [&](size_t, const std::exception&) {};
  // Count equals workers, so each worker body runs once, and a worker's exception is ignored.
  ForEachInParallel(workers, workers, worker, failed);
}

}  // namespace strings

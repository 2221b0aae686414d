#include "tree/handle_budget.h"

#include "report/platform.h"
#include "tree/folder_source.h"

namespace strings {

namespace {

// What one worker holds at most while it runs a folder, besides its walk:
// the folder, one input file (a worker that helps another's run reads one
// too, and has no folder of its own then), the report with its temporary
// or the folder that an output path lies in, and the subfolders a lookup
// opens one from the other, with a listing.
constexpr size_t kRunFolderHandles = 1;
constexpr size_t kInputHandles = 1;
constexpr size_t kReportHandles = 2;
constexpr size_t kLookupHandles = 2 + kListingHandles;
constexpr size_t kWorkerHandles = FolderSource::kWalkHandles + kRunFolderHandles + kInputHandles +
                                  kReportHandles + kLookupHandles;

}  // namespace

size_t HandlesNeeded(size_t workers, const RunShape& shape) {
  size_t needed = workers * kWorkerHandles;
  if (workers > 1 && shape.mayCut) needed += FolderSource::kCutHandles;
  return needed;
}

size_t WorkersThatFit(size_t wanted, size_t left, const RunShape& shape) {
  // HandlesNeeded grows with the workers: the most that fit, by halves.
  size_t fit = 0;
  size_t over = wanted + 1;
  while (over - fit > 1) {
    const size_t middle = fit + (over - fit) / 2;
    if (HandlesNeeded(middle, shape) <= left) {
      fit = middle;
    } else {
      over = middle;
    }
  }
  return fit;
}

}  // namespace strings

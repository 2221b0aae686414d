// How many workers a CLI run can give file handles to: what a run holds
// open at most, counted from what each of its pieces holds, against what the
// process may still open.
#ifndef STRINGS_TREE_HANDLE_BUDGET_H_
#define STRINGS_TREE_HANDLE_BUDGET_H_

#include <cstddef>

namespace strings {

// What a run does that costs handles beside its workers'.
struct RunShape {
  // One tree on several workers may be cut into parts (FolderSource::Parts).
  bool mayCut = false;
};

// Handles that a run with `workers` workers holds at most, besides those
// open before it starts: per worker a walk, the folder it runs, an input
// file, the report and the folders of lookups; the parts of a cut tree.
// REQUIRES: workers >= 1.
size_t HandlesNeeded(size_t workers, const RunShape& shape);

// The most workers, at most wanted, whose handles fit in `left` (what the
// process may still open, OpenFilesLeft); 0 when not even one fits.
// REQUIRES: wanted >= 1.
size_t WorkersThatFit(size_t wanted, size_t left, const RunShape& shape);

}  // namespace strings

#endif  // STRINGS_TREE_HANDLE_BUDGET_H_

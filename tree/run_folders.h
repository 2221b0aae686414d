// Runs the folders of a walk, or of a tree cut into parts, on several
// workers while the walk goes on.
#ifndef STRINGS_TREE_RUN_FOLDERS_H_
#define STRINGS_TREE_RUN_FOLDERS_H_

#include <cstddef>

#include "report/function_ref.h"
#include "report/run.h"
#include "tree/folder_queue.h"
#include "tree/ordered_output.h"
#include "tree/part_queue.h"

namespace strings {

// Runs every folder with `workers` workers: those of parts when given, each
// part walked by one worker at a time, else those of queue: run(job,
// helpers) on a worker for each folder, which prints into job.slot of
// output; then the folder's handle and listing are let go and its slot
// finished. Workers with no folder left help the runs of the others
// (helpers); a lone worker's runs have none: with one worker, the run is
// one thread. Returns when every worker has.
// REQUIRES: run does not throw.
void RunFolders(size_t workers, FolderQueue& queue, PartQueue* parts, OrderedOutput& output,
                FunctionRef<void(FolderQueue::Job& job, RunHelpers* helpers)> run);

}  // namespace strings

#endif  // STRINGS_TREE_RUN_FOLDERS_H_

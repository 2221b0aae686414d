/*
 * Counts, level by level, the subfolders below a folder that hold an input file, and words that
 * count as a hint suffix. FindModelSubfolders lists each path of the current level, notes whether
 * it holds an input file, and queues its visible, exactly named subfolders for the next level. It
 * stops at kHintLevels or kHintFoldersListed and then marks the count incomplete, which
 * SubfolderHint shows as "at least ".
 */
#include "cli/subfolder_hint.h"

#include <vector>

#include "cli/wording.h"
#include "report/errors.h"
#include "report/platform.h"
#include "report/run.h"
#include "tree/folder_source.h"

namespace strings {

ModelSubfolders FindModelSubfolders(const std::string& folder) {
  ModelSubfolders found;
  std::vector<std::string> level = {folder};
  size_t listed = 0;
  for (int depth = 0; depth <= kHintLevels && !level.empty(); ++depth) {
    std::vector<std::string> next;
    for (const std::string& path : level) {
      // Checked before listing, so the folder after the 256th ends the search and any unlisted
      // ones make the count a lower bound.
      if (listed == kHintFoldersListed) {
        found.complete = false;
        return found;
      }
      ++listed;
      Listing listing;
      try {
        const Directory opened = Directory::Open(path);
        if (!opened.valid()) continue;
        listing = opened.List();
      } catch (const std::exception&) {
        continue;  // a hint need not know every folder
      }
      bool holdsInput = false;
      for (const DirEntry& entry : listing) {
        // Depth 0 is the folder itself, which is never counted.
        if (depth > 0 && IsInputFile(entry)) holdsInput = true;
        // -r does not enter a folder whose name has no exact ANSI form.
        if (entry.kind != EntryKind::kDirectory || entry.hidden || !entry.exactName) continue;
        // Its subfolders would lie one level past kHintLevels, so the folder is only noted as
        // unsearched.
        if (depth == kHintLevels) {
          found.complete = false;  // below the deepest level looked at
        } else {
          next.push_back(JoinPath(path, entry.name));
        }
      }
      if (holdsInput) ++found.count;
    }
    level = std::move(next);
  }
  return found;
}

std::string SubfolderHint(const ModelSubfolders& found) {
  if (found.count == 0) return "";
  return std::string("; ") + (found.complete ? "" : "at least ") +
         Counted(found.count, "subfolder holds", "subfolders hold") +
         " .3do files: -r reports on them";
}

}  // namespace strings

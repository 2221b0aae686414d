// Which folders a CLI run reports on.
#ifndef STRINGS_TREE_FOLDER_SOURCE_H_
#define STRINGS_TREE_FOLDER_SOURCE_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/platform.h"
#include "report/run.h"
#include "tree/identity_set.h"

namespace strings {

struct TreeFolder {
  std::string path;  // as the user would type it
  // Empty for a folder to report on; else why it could not be opened or
  // listed (only a walked subfolder has one).
  std::string problem;
  // The folder that was found; absent when it could not be told.
  std::optional<FileIdentity> identity;
  // The folder itself, open, when it was found so: its run works in it and
  // opens nothing by path. Shared with the walk, which may still go down
  // from it.
  std::shared_ptr<const Directory> handle;
  // Its listing, when it was read: its run reads it rather than listing
  // the folder again.
  SharedListing listing;
};

// Hands out the folders to report on one at a time, in path byte order, each
// folder once by its identity (under the first of its paths in that order),
// and each path once. Without recursive: the folders as given. With it:
// every folder under each of them, itself included, that holds an input
// file; hidden folders and links to folders are not entered. A subfolder
// that cannot be opened or listed is handed out with its problem, and so is
// one that holds an input file but whose path is longer than the system
// opens (its message names it by its tree and its own name alone).
//
// The walk goes on only as far as the next folder asked for, so folders run
// while it goes on. It reaches any depth: each subfolder is opened from the
// folder that holds it, never through a link; at most kHeldLevels folders
// of a tree are held open, deeper ones are gone back up to by their "..",
// so the depth of a tree costs no more handles. Not thread-safe: one caller
// at a time.
class FolderSource {
 public:
  // Folders held open on the way down one tree, besides the one at hand.
  static constexpr size_t kHeldLevels = 4;
  // Handles one walk holds at most, besides the folders it handed out: the
  // levels it holds, the one at hand, and the next folder it found or the
  // subfolder it opens and lists (kListingHandles).
  static constexpr size_t kWalkHandles = kHeldLevels + 2 + kListingHandles;
  // Handles that the parts of one tree (Parts) hold at most before they are
  // walked, besides their walks': the root and the folders handed out while
  // going down to where the tree is cut, and the mount table read.
  static constexpr size_t kCutHandles = 10 + kListingHandles;

  // onEnter, for tests: called with each subfolder's path just before the
  // walk opens it.
  FolderSource(const std::vector<std::string>& folders, bool recursive,
               std::function<void(const std::string& path)> onEnter = {});
  ~FolderSource();
  FolderSource(const FolderSource&) = delete;
  FolderSource& operator=(const FolderSource&) = delete;

  // The next folder, or nothing once every folder was handed out.
  std::optional<TreeFolder> Next();

  // The recursive walk of root cut into parts that hand out, one after the
  // other, exactly what FolderSource({root}, true) hands out, each part on
  // its own: parts may be walked at once on several threads, one thread a
  // part. Each run of subfolders of the first folder below root that has
  // several (root itself, or DIR/models in DIR/models/...) is a part, and
  // the runs are cut so that a folder gives at most 1,024 parts. One part,
  // the whole walk, when root itself has fewer than `wanted` subfolders
  // (but at least two), when something may be mounted below root (a folder
  // could then be met in two parts, which would not know of each other) or
  // when root cannot be opened and listed. onEnter as for the constructor.
  static std::vector<std::unique_ptr<FolderSource>> Parts(
      const std::string& root, size_t wanted,
      std::function<void(const std::string& path)> onEnter = {});

 private:
  class Walk;
  struct Peeked;

  // A source whose walks are added by Parts.
  explicit FolderSource(std::function<void(const std::string& path)> onEnter);

  const std::function<void(const std::string& path)> onEnter_;
  std::vector<Peeked> roots_;   // by the least path each may hand out
  size_t started_ = 0;          // roots_ before this have started
  std::vector<size_t> active_;  // started, with a folder to hand out
  std::string lastPath_;
  bool any_ = false;
  FileIdentitySet kept_;
};

// Every folder a FolderSource hands out, in its order.
std::vector<TreeFolder> FindFoldersForTesting(const std::vector<std::string>& folders,
                                              bool recursive);

}  // namespace strings

#endif  // STRINGS_TREE_FOLDER_SOURCE_H_

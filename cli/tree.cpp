#include "cli/tree.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "report/errors.h"
#include "report/platform.h"
#include "report/run.h"

namespace strings {

std::string JoinPath(std::string_view folder, std::string_view name) {
  if (folder == ".") return std::string(name);
  std::string path(folder);
  if (!path.ends_with('/') && !path.ends_with(kPathSeparator)) path += kPathSeparator;
  path += name;
  return path;
}

namespace {

using IdentitySet = std::unordered_set<FileIdentity, FileIdentityHash>;

// Walks the tree under one root, depth first, holding only the folder at
// hand open: it goes down by a subfolder's name and back up by "..".
class Walk {
 public:
  Walk(const std::string& root, std::vector<TreeFolder>& found) : root_(root), found_(found) {}

  void Run() {
    std::string whyNot;
    Directory folder = Directory::Open(root_, &whyNot);
    if (!folder.valid()) {
      found_.push_back({root_, "cannot open folder " + root_ + ": " + whyNot, std::nullopt});
      return;
    }
    if (!Enter(folder, root_, root_)) return;
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.subfolders.empty()) {
        stack_.pop_back();
        if (stack_.empty() || !Leave(folder)) return;
        continue;
      }
      const std::string name = std::move(top.subfolders.back());
      top.subfolders.pop_back();
      const std::string path = JoinPath(top.path, name);
      Directory child;
      try {
        child = folder.OpenChild(name);
      } catch (const RunFailure& e) {
        // "cannot open folder <name>: <reason>", told with the whole path.
        const std::string_view reason = std::string_view(e.what()).substr(
            std::string_view("cannot open folder ").size() + name.size());
        found_.push_back(
            {path, "cannot open folder " + Shown(path, name) + std::string(reason), std::nullopt});
        continue;
      }
      // Gone, or no longer a folder: a link that took its place is not followed.
      if (!child.valid()) continue;
      if (Enter(child, path, name)) folder = std::move(child);
    }
  }

 private:
  struct Frame {
    std::string path;
    std::string name;
    FileIdentity identity;
    std::vector<std::string> subfolders;  // not entered yet
  };

  // path, or for one too long to open, the root and name with "..." between.
  std::string Shown(const std::string& path, std::string_view name) const {
    if (path.size() <= MaxPathSize()) return path;
    return JoinPath(JoinPath(root_, "..."), name);
  }

  // Lists folder, found at path, notes it when it holds an input file, and
  // makes it the folder at hand. False when it cannot be entered.
  bool Enter(const Directory& folder, const std::string& path, std::string_view name) {
    std::optional<FileIdentity> identity;
    std::vector<DirEntry> listing;
    try {
      identity = folder.Identity();
      // A folder met before holds a mount of one of its own parents.
      if (!seen_.insert(*identity).second) return false;
      listing = folder.List();
    } catch (const RunFailure& e) {
      found_.push_back({path, Shown(path, name) + ": " + e.what(), identity});
      return false;
    }
    bool holdsInput = false;
    std::vector<std::string> subfolders;
    for (DirEntry& entry : listing) {
      if (IsInputFile(entry)) holdsInput = true;
      if (entry.kind == EntryKind::kDirectory && !entry.hidden) {
        subfolders.push_back(std::move(entry.name));
      }
    }
    if (holdsInput) {
      std::string problem;
      if (path.size() > MaxPathSize()) {
        problem = "cannot open folder " + Shown(path, name) + ": its path is longer than " +
                  std::to_string(MaxPathSize()) + " bytes";
      }
      found_.push_back({path, std::move(problem), identity});
    }
    stack_.push_back({path, std::string(name), *identity, std::move(subfolders)});
    return true;
  }

  // Makes the folder of the top frame the folder at hand again, the folder
  // that was left being a subfolder of it. False, with the top frame's folder
  // noted, when that folder is not where it was.
  bool Leave(Directory& folder) {
    const Frame& top = stack_.back();
    const auto isTop = [&](const Directory& candidate) {
      try {
        return candidate.valid() && candidate.Identity() == top.identity;
      } catch (const RunFailure&) {
        return false;
      }
    };
    Directory parent = folder.OpenParent();
    // The subfolder moved away: its parent may still be found by its path.
    if (!isTop(parent) && top.path.size() <= MaxPathSize()) parent = Directory::Open(top.path);
    if (!isTop(parent)) {
      // What is left of the tree above is not walked: the run says so.
      std::string problem =
          "cannot open folder " + Shown(top.path, top.name) + ": " + std::string(kFolderReplaced);
      const auto noted = std::ranges::find(found_, top.identity, &TreeFolder::identity);
      if (noted != found_.end()) {
        if (noted->problem.empty()) noted->problem = std::move(problem);
      } else {
        found_.push_back({top.path, std::move(problem), top.identity});
      }
      return false;
    }
    folder = std::move(parent);
    return true;
  }

  const std::string& root_;
  std::vector<TreeFolder>& found_;
  std::vector<Frame> stack_;
  IdentitySet seen_;
};

}  // namespace

std::vector<TreeFolder> FindFolders(const std::vector<std::string>& folders, bool recursive) {
  std::vector<TreeFolder> found;
  for (const std::string& folder : folders) {
    if (recursive) {
      Walk(folder, found).Run();
      continue;
    }
    // A folder that cannot be opened fails in its run, which says why.
    std::optional<FileIdentity> identity;
    if (const Directory opened = Directory::Open(folder); opened.valid()) {
      try {
        identity = opened.Identity();
      } catch (const RunFailure&) {
      }
    }
    found.push_back({folder, "", identity});
  }
  std::ranges::stable_sort(found, {}, &TreeFolder::path);
  std::vector<TreeFolder> once;
  IdentitySet kept;
  for (TreeFolder& folder : found) {
    if (!once.empty() && once.back().path == folder.path) continue;
    if (folder.identity && !kept.insert(*folder.identity).second) continue;
    once.push_back(std::move(folder));
  }
  return once;
}

}  // namespace strings

#include "cli/tree.h"

#include <algorithm>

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

// Walks the tree under root, depth first, by paths kept on a stack.
void Walk(const std::string& root, std::vector<TreeFolder>& found) {
  std::vector<std::string> pending = {root};
  while (!pending.empty()) {
    const std::string path = std::move(pending.back());
    pending.pop_back();
    std::vector<DirEntry> listing;
    {
      std::string whyNot;
      const Directory folder = Directory::Open(path, &whyNot);
      if (!folder.valid()) {
        found.push_back({path, "cannot open folder " + path + ": " + whyNot});
        continue;
      }
      try {
        listing = folder.List();
      } catch (const RunFailure& e) {
        found.push_back({path, path + ": " + e.what()});
        continue;
      }
    }
    bool holdsInput = false;
    for (const DirEntry& entry : listing) {
      if (IsInputFile(entry)) holdsInput = true;
      if (entry.kind == EntryKind::kDirectory && !entry.hidden) {
        pending.push_back(JoinPath(path, entry.name));
      }
    }
    if (holdsInput) found.push_back({path, ""});
  }
}

}  // namespace

std::vector<TreeFolder> FindFolders(const std::vector<std::string>& folders, bool recursive) {
  std::vector<TreeFolder> found;
  for (const std::string& folder : folders) {
    if (recursive) {
      Walk(folder, found);
    } else {
      found.push_back({folder, ""});
    }
  }
  std::ranges::sort(found, {}, &TreeFolder::path);
  const auto duplicates = std::ranges::unique(found, {}, &TreeFolder::path);
  found.erase(duplicates.begin(), duplicates.end());
  return found;
}

}  // namespace strings

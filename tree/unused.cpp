#include "tree/unused.h"

#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "report/errors.h"
#include "report/platform.h"

namespace strings {

namespace {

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

}  // namespace

void VisitUnused(const std::vector<std::deque<FolderResult>*>& results, UnusedVisitor& visitor) {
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
  for (const std::deque<FolderResult>* list : results) {
    for (const FolderResult& result : *list) {
      if (!result.unused) continue;
      const UnusedCandidates& of = *result.unused;
      const std::string& folder = of.candidateFolder;
      const std::string* why = nullptr;
      if (!result.withheld.empty()) {
        why = &result.withheld;
      } else if (!withheld.empty() && result.identity) {
        why = withheld.Why(folder.empty() ? std::string(".") : folder, *result.identity);
      }
      // Candidates are matched by identity only when lookups found links.
      Directory opened;
      if (!found.linkTargets.empty()) opened = Directory::Open(folder.empty() ? "." : folder);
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
        if (why != nullptr) {
          ++held;
        } else {
          visitor.Unused(of, name);
        }
      }
      if (held > 0) visitor.Withheld(of, held, *why);
    }
  }
}

}  // namespace strings

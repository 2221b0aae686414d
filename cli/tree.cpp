#include "cli/tree.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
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

using EnterHook = std::function<void(const std::string& path)>;

namespace {

// A folder found but not opened: its problem says why.
TreeFolder Unopened(std::string path, std::string problem,
                    std::optional<FileIdentity> identity = std::nullopt) {
  TreeFolder folder;
  folder.path = std::move(path);
  folder.problem = std::move(problem);
  folder.identity = identity;
  return folder;
}

}  // namespace

// Walks one tree, or hands out one folder as given, a folder at a time in
// path byte order.
//
// Path byte order is not the order of a walk that takes each folder's
// subfolders sorted by name: in "a", "a.x" and "a/b", the folder "a.x" lies
// between "a" and what "a" holds. So each subfolder s of a folder gives two
// steps, sorted together by key: s itself (key s: open, list, hand out) and
// its subtree (key s followed by the separator: go down into it). Where no
// sibling lies between them, as is usual, the walk goes down at once, in the
// folder it just listed; else it keeps that folder's subfolders until their
// turn and then opens it again, going down only when it is still the folder
// that was listed.
class FolderSource::Walk {
 public:
  Walk(std::string root, bool recursive, const EnterHook& hook)
      : root_(std::move(root)), recursive_(recursive), hook_(hook) {}

  std::optional<TreeFolder> Next() {
    if (!started_) {
      started_ = true;
      Start();
    }
    while (!ready_ && !stack_.empty()) Advance();
    std::optional<TreeFolder> next = std::move(ready_);
    ready_.reset();
    return next;
  }

 private:
  // What a listed folder leads to.
  struct Listed {
    FileIdentity identity;
    std::vector<std::string> subfolders;
  };
  struct Turn {
    std::string key;
    std::string name;
    bool subtree;  // else the folder itself
  };
  struct Frame {
    std::string path;
    std::string name;
    FileIdentity identity;
    std::shared_ptr<const Directory> folder;         // null when let go, past kHeldLevels
    std::vector<Turn> steps;                         // the next at the back
    std::unordered_map<std::string, Listed> listed;  // their subtree still to come
  };

  void Start() {
    std::string whyNot;
    Directory opened = Directory::Open(root_, &whyNot);
    if (!recursive_) {
      // A folder that cannot be opened or listed fails in its run, which
      // says why.
      TreeFolder found = Unopened(root_, "");
      if (opened.valid()) {
        try {
          found.identity = opened.Identity();
          found.listing = opened.List();
        } catch (const RunFailure&) {
        }
        found.handle = std::make_shared<const Directory>(std::move(opened));
      }
      ready_ = std::move(found);
      return;
    }
    if (!opened.valid()) {
      ready_ = Unopened(root_, "cannot open folder " + root_ + ": " + whyNot);
      return;
    }
    auto folder = std::make_shared<const Directory>(std::move(opened));
    std::optional<Listed> listed = Look(folder, root_, root_);
    if (!listed) return;
    Push(std::move(folder), root_, root_, std::move(*listed));
    // "." is no prefix of the paths below it: it takes its place among them.
    if (root_ == "." && ready_) {
      rootFolder_ = std::move(ready_);
      ready_.reset();
      Frame& top = stack_.back();
      top.steps.push_back({".", ".", false});
      std::ranges::sort(top.steps, std::greater<>(), &Turn::key);
    }
  }

  // path, or for one too long to open, the root and name with "..." between.
  std::string Shown(const std::string& path, std::string_view name) const {
    if (path.size() <= MaxPathSize()) return path;
    return JoinPath(JoinPath(root_, "..."), name);
  }

  // Lists folder, found at path, and makes ready the folder itself when it
  // holds an input file, or its problem. Nothing when it was met before or
  // cannot be listed.
  std::optional<Listed> Look(const std::shared_ptr<const Directory>& folder,
                             const std::string& path, std::string_view name) {
    std::optional<FileIdentity> identity;
    std::vector<DirEntry> listing;
    try {
      identity = folder->Identity();
      // A folder met before holds a mount of one of its own parents.
      if (!seen_.insert(*identity).second) return std::nullopt;
      listing = folder->List();
    } catch (const RunFailure& e) {
      ready_ = Unopened(path, Shown(path, name) + ": " + e.what(), identity);
      return std::nullopt;
    }
    Listed listed{*identity, {}};
    bool holdsInput = false;
    for (const DirEntry& entry : listing) {
      if (IsInputFile(entry)) holdsInput = true;
      if (entry.kind == EntryKind::kDirectory && !entry.hidden) {
        listed.subfolders.push_back(entry.name);
      }
    }
    if (holdsInput) {
      TreeFolder found = Unopened(path, "", identity);
      if (path.size() > MaxPathSize()) {
        found.problem = "cannot open folder " + Shown(path, name) + ": its path is longer than " +
                        std::to_string(MaxPathSize()) + " bytes";
      } else {
        found.handle = folder;
        found.listing = std::move(listing);
      }
      ready_ = std::move(found);
    }
    return listed;
  }

  // Makes folder, listed, the folder at hand.
  void Push(std::shared_ptr<const Directory> folder, const std::string& path,
            const std::string& name, Listed listed) {
    Frame frame{path, name, listed.identity, std::move(folder), {}, {}};
    frame.steps.reserve(2 * listed.subfolders.size());
    for (std::string& subfolder : listed.subfolders) {
      frame.steps.push_back({subfolder + kPathSeparator, subfolder, true});
      frame.steps.push_back({subfolder, std::move(subfolder), false});
    }
    std::ranges::sort(frame.steps, std::greater<>(), &Turn::key);
    if (stack_.size() > kHeldLevels) stack_[stack_.size() - kHeldLevels - 1].folder.reset();
    stack_.push_back(std::move(frame));
  }

  void Advance() {
    Frame& top = stack_.back();
    if (top.steps.empty()) return Pop();
    const Turn turn = std::move(top.steps.back());
    top.steps.pop_back();
    if (turn.key == "." && rootFolder_) {
      ready_ = std::move(rootFolder_);
      rootFolder_.reset();
      return;
    }
    const std::string path = JoinPath(top.path, turn.name);
    std::optional<Listed> listed;
    if (!turn.subtree) {
      if (hook_) hook_(path);
    } else {
      const auto held = top.listed.find(turn.name);
      if (held == top.listed.end()) return;
      listed = std::move(held->second);
      top.listed.erase(held);
    }
    Directory opened;
    try {
      opened = top.folder->OpenChild(turn.name);
    } catch (const RunFailure& e) {
      if (turn.subtree) return;
      // "cannot open folder <name>: <reason>", told with the whole path.
      const std::string_view reason = std::string_view(e.what()).substr(
          std::string_view("cannot open folder ").size() + turn.name.size());
      ready_ = Unopened(path, "cannot open folder " + Shown(path, turn.name) + std::string(reason));
      return;
    }
    // Gone, or no longer a folder: a link that took its place is not followed.
    if (!opened.valid()) return;
    auto child = std::make_shared<const Directory>(std::move(opened));
    if (turn.subtree) {
      // Gone into only while it is the folder that was listed.
      try {
        if (child->Identity() != listed->identity) return;
      } catch (const RunFailure&) {
        return;
      }
    } else {
      listed = Look(child, path, turn.name);
      if (!listed || listed->subfolders.empty()) return;
      const bool subtreeNext =
          !top.steps.empty() && top.steps.back().subtree && top.steps.back().name == turn.name;
      if (!subtreeNext) {
        top.listed.emplace(turn.name, std::move(*listed));
        return;
      }
      top.steps.pop_back();
    }
    Push(std::move(child), path, turn.name, std::move(*listed));
  }

  // Leaves the folder at hand for the one that holds it. When that one was
  // let go, it is opened again from the folder left, as its "..", and must
  // be the folder it was; else what is left of the tree is not walked and a
  // problem says so.
  void Pop() {
    std::shared_ptr<const Directory> left = std::move(stack_.back().folder);
    stack_.pop_back();
    if (stack_.empty() || stack_.back().folder) return;
    Frame& top = stack_.back();
    const auto isTop = [&](const Directory& candidate) {
      try {
        return candidate.valid() && candidate.Identity() == top.identity;
      } catch (const RunFailure&) {
        return false;
      }
    };
    Directory parent = left->OpenParent();
    // The subfolder moved away: its parent may still be found by its path.
    if (!isTop(parent) && top.path.size() <= MaxPathSize()) parent = Directory::Open(top.path);
    if (!isTop(parent)) {
      ready_ = Unopened(top.path, "cannot open folder " + Shown(top.path, top.name) + ": " +
                                      std::string(kFolderReplaced));
      stack_.clear();
      return;
    }
    top.folder = std::make_shared<const Directory>(std::move(parent));
  }

  const std::string root_;
  const bool recursive_;
  const EnterHook& hook_;
  bool started_ = false;
  std::vector<Frame> stack_;
  std::unordered_set<FileIdentity, FileIdentityHash> seen_;
  std::optional<TreeFolder> ready_;
  std::optional<TreeFolder> rootFolder_;  // ".", until its turn
};

// A walk and the folder it hands out next.
struct FolderSource::Peeked {
  std::unique_ptr<Walk> walk;
  std::optional<TreeFolder> next;
  bool started = false;
};

FolderSource::FolderSource(const std::vector<std::string>& folders, bool recursive,
                           EnterHook onEnter)
    : onEnter_(std::move(onEnter)) {
  for (const std::string& folder : folders) {
    roots_.push_back({std::make_unique<Walk>(folder, recursive, onEnter_), std::nullopt, false});
  }
}

FolderSource::~FolderSource() = default;

std::optional<TreeFolder> FolderSource::Next() {
  for (;;) {
    // The walks' folders merged by path; the first of equal paths as given.
    Peeked* first = nullptr;
    for (Peeked& root : roots_) {
      if (!root.started) {
        root.started = true;
        root.next = root.walk->Next();
      }
      if (root.next && (first == nullptr || root.next->path < first->next->path)) first = &root;
    }
    if (first == nullptr) return std::nullopt;
    TreeFolder folder = std::move(*first->next);
    first->next = first->walk->Next();
    if (any_ && folder.path == lastPath_) continue;
    if (folder.identity && !kept_.insert(*folder.identity).second) continue;
    any_ = true;
    lastPath_ = folder.path;
    return folder;
  }
}

std::vector<TreeFolder> FindFolders(const std::vector<std::string>& folders, bool recursive) {
  FolderSource source(folders, recursive);
  std::vector<TreeFolder> found;
  while (std::optional<TreeFolder> folder = source.Next()) found.push_back(std::move(*folder));
  return found;
}

}  // namespace strings

#include "tree/folder_source.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "report/errors.h"
#include "report/platform.h"
#include "report/run.h"

namespace strings {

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

// A turn of a folder's walk: one of its subfolders, or the subtree below one.
// A folder may hold a million: a turn names its subfolder by its place
// among the folder's subfolders, whose names are packed in a Listing.
struct Turn {
  uint32_t at;   // kDotTurn: the root "." itself, which takes its turn among them
  bool subtree;  // else the folder itself
};
constexpr uint32_t kDotTurn = UINT32_MAX;

// The name of turn's subfolder among subfolders.
std::string_view TurnName(const Listing& subfolders, const Turn& turn) {
  return turn.at == kDotTurn ? std::string_view(".") : subfolders[turn.at].name;
}

// Orders the turns of a folder by key, the last first: a subfolder's key is
// its name, its subtree's the name and the separator.
struct LaterTurn {
  const Listing& subfolders;
  char separator;
  bool operator()(const Turn& a, const Turn& b) const {
    const std::string_view aName = TurnName(subfolders, a);
    const std::string_view bName = TurnName(subfolders, b);
    const size_t common = std::min(aName.size(), bName.size());
    if (const int order = aName.substr(0, common).compare(bName.substr(0, common)); order != 0) {
      return order > 0;
    }
    // The keys' bytes from there on: the rest of the name, the separator
    // of a subtree, then none (-1).
    const auto keyByte = [&](std::string_view name, bool subtree, size_t at) -> int {
      if (at < name.size()) return static_cast<unsigned char>(name[at]);
      return subtree && at == name.size() ? static_cast<unsigned char>(separator) : -1;
    };
    for (size_t at = common; at <= std::max(aName.size(), bName.size()); ++at) {
      const int aByte = keyByte(aName, a.subtree, at);
      const int bByte = keyByte(bName, b.subtree, at);
      if (aByte != bByte) return aByte > bByte;
    }
    return false;
  }
};

// A folder's identity and listing as read at once, or why they could not be,
// and what the walk does with the listing.
struct Fetched {
  std::optional<FileIdentity> identity;
  SharedListing listing;
  std::optional<std::string> failure;
  bool holdsInput = false;
  // The visible subfolders; each to enter and the subtree below it, sorted
  // by key, the first at the back.
  SharedListing subfolders;
  std::vector<Turn> steps;
};

// separator: what joins the folder's path to its subfolders' names.
Fetched Fetch(const Directory& folder, char separator) {
  Fetched fetched;
  try {
    fetched.identity = folder.Identity();
    fetched.listing = Share(folder.List());
  } catch (const RunFailure& e) {
    fetched.failure = e.what();
    return fetched;
  }
  Listing subfolders;
  for (const DirEntry& entry : *fetched.listing) {
    if (IsInputFile(entry)) fetched.holdsInput = true;
    if (entry.kind == EntryKind::kDirectory && !entry.hidden) {
      subfolders.Add(entry.name, entry.kind, entry.hidden, entry.exactName);
    }
  }
  subfolders.Trim();
  fetched.steps.reserve(2 * subfolders.size());
  for (uint32_t at = 0; at < subfolders.size(); ++at) {
    fetched.steps.push_back({at, true});
    fetched.steps.push_back({at, false});
  }
  std::ranges::sort(fetched.steps, LaterTurn{subfolders, separator});
  fetched.subfolders = Share(std::move(subfolders));
  return fetched;
}

// Cutting a tree into parts: at most this many steps of the walk are taken
// first to find a folder with several subfolders, at most this deep...
constexpr size_t kMaxPlannedSteps = 8;
constexpr size_t kMaxPlannedDepth = 3;
// ... and a folder's subfolders give at most this many parts.
constexpr size_t kMaxPartsOfAFolder = 1024;
// Cutting holds the root, each folder a step found, and the mount table
// while it reads it.
static_assert(FolderSource::kCutHandles >= 1 + kMaxPlannedSteps + 1 + kListingHandles);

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
      : root_(std::move(root)),
        separator_(SeparatorFor(root_)),
        recursive_(recursive),
        hook_(hook) {}

  struct Part;
  // A walk of one part of a tree, as Cut made it.
  Walk(std::string root, const EnterHook& hook, Part part);

  // Cuts this recursive walk, not started yet, into parts that hand out one
  // after the other what it would hand out: first the folders it hands out
  // while it goes down through folders of one subfolder (each a part of its
  // own), then runs of the subfolders still to come in each folder it is
  // in, from the deepest up. Nothing when the tree may hold a mount, where
  // the parts could meet one folder twice, when its root cannot be opened
  // and listed, or when the root has fewer than `wanted` subfolders (but at
  // least two); the walk is then just started, to be walked whole.
  std::optional<std::vector<Part>> Cut(size_t wanted);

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
    SharedListing subfolders;  // as Fetched has them
    std::vector<Turn> steps;
  };
  struct Frame {
    std::string path;
    std::string name;
    FileIdentity identity;
    std::shared_ptr<const Directory> folder;         // null when let go, past kHeldLevels
    SharedListing subfolders;                        // the steps' names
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
          found.listing = Share(opened.List());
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
    std::optional<Listed> listed = Look(folder, root_, root_, Fetch(*folder, separator_));
    if (!listed) return;
    Push(std::move(folder), root_, root_, std::move(*listed));
    // "." is no prefix of the paths below it: it takes its place among them.
    if (root_ == "." && ready_) {
      rootFolder_ = std::move(ready_);
      ready_.reset();
      Frame& top = stack_.back();
      top.steps.push_back({kDotTurn, false});
      std::ranges::sort(top.steps, LaterTurn{*top.subfolders, separator_});
    }
  }

  // path, or for one too long to open, the root and name with "..." between.
  std::string Shown(const std::string& path, std::string_view name) const {
    if (path.size() <= MaxPathSize()) return path;
    return JoinPath(JoinPath(root_, "..."), name);
  }

  // Takes folder, found at path, with its identity and listing, and makes
  // ready the folder itself when it holds an input file, or its problem.
  // Nothing when it was met before or could not be listed.
  std::optional<Listed> Look(const std::shared_ptr<const Directory>& folder,
                             const std::string& path, std::string_view name, Fetched fetched) {
    // A folder met before holds a mount of one of its own parents.
    if (fetched.identity && !seen_.Insert(*fetched.identity)) return std::nullopt;
    const std::optional<FileIdentity>& identity = fetched.identity;
    if (fetched.failure) {
      ready_ = Unopened(path, Shown(path, name) + ": " + *fetched.failure, identity);
      return std::nullopt;
    }
    Listed listed{*identity, std::move(fetched.subfolders), std::move(fetched.steps)};
    if (fetched.holdsInput) {
      TreeFolder found = Unopened(path, "", identity);
      if (path.size() > MaxPathSize()) {
        found.problem = "cannot open folder " + Shown(path, name) + ": its path is longer than " +
                        std::to_string(MaxPathSize()) + " bytes";
      } else {
        found.handle = folder;
        found.listing = std::move(fetched.listing);
      }
      ready_ = std::move(found);
    }
    return listed;
  }

  // Makes folder, listed, the folder at hand.
  void Push(std::shared_ptr<const Directory> folder, const std::string& path,
            const std::string& name, Listed listed) {
    Frame frame{path,
                name,
                listed.identity,
                std::move(folder),
                std::move(listed.subfolders),
                std::move(listed.steps),
                {}};
    if (stack_.size() > kHeldLevels) stack_[stack_.size() - kHeldLevels - 1].folder.reset();
    stack_.push_back(std::move(frame));
  }

  void Advance() {
    Frame& top = stack_.back();
    if (top.steps.empty()) return Pop();
    const Turn turn = top.steps.back();
    top.steps.pop_back();
    if (turn.at == kDotTurn && rootFolder_) {
      ready_ = std::move(rootFolder_);
      rootFolder_.reset();
      return;
    }
    const std::string name(TurnName(*top.subfolders, turn));
    std::optional<Listed> listed;
    if (turn.subtree) {
      // None held for a folder without subfolders.
      const auto held = top.listed.find(name);
      if (held == top.listed.end()) return;
      listed = std::move(held->second);
      top.listed.erase(held);
    }
    const std::string path = JoinPath(top.path, name);
    if (!turn.subtree && hook_) hook_(path);
    // Told with the whole path.
    const auto openFailed = [&](const std::string& reason) {
      if (turn.subtree) return;
      ready_ = Unopened(path, "cannot open folder " + Shown(path, name) + ": " + reason);
    };
    Directory opened;
    try {
      opened = top.folder->OpenChild(name);
    } catch (const RunFailure& e) {
      return openFailed(e.reason());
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
      listed = Look(child, path, name, Fetch(*child, separator_));
      if (!listed || listed->steps.empty()) return;
      const bool subtreeNext = !top.steps.empty() && top.steps.back().subtree &&
                               TurnName(*top.subfolders, top.steps.back()) == name;
      if (!subtreeNext) {
        top.listed.emplace(name, std::move(*listed));
        return;
      }
      top.steps.pop_back();
    }
    Push(std::move(child), path, name, std::move(*listed));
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
  // Of every path below root_, which sorts by it.
  const char separator_;
  const bool recursive_;
  const EnterHook& hook_;
  bool started_ = false;
  std::vector<Frame> stack_;
  FileIdentitySet seen_;
  std::optional<TreeFolder> ready_;
  std::optional<TreeFolder> rootFolder_;  // ".", until its turn
};

// One part of a cut walk: a folder it found, or a run of the steps of one
// of its folders.
struct FolderSource::Walk::Part {
  std::optional<TreeFolder> folder;
  std::optional<Frame> frame;  // with the folders listed before, if any
  std::optional<TreeFolder> rootFolder;
  FileIdentitySet seen;
};

FolderSource::Walk::Walk(std::string root, const EnterHook& hook, Part part)
    : Walk(std::move(root), true, hook) {
  started_ = true;
  ready_ = std::move(part.folder);
  if (part.frame) stack_.push_back(std::move(*part.frame));
  rootFolder_ = std::move(part.rootFolder);
  seen_ = std::move(part.seen);
}

std::optional<std::vector<FolderSource::Walk::Part>> FolderSource::Walk::Cut(size_t wanted) {
  started_ = true;
  Start();
  if (stack_.empty() || !stack_.front().folder || stack_.front().folder->MayHoldMounts()) {
    return std::nullopt;
  }
  const auto folderSteps = [](const Frame& frame) {
    return static_cast<size_t>(std::ranges::count(frame.steps, false, &Turn::subtree));
  };
  // Few subfolders make few parts: a walk that all workers share keeps them
  // busier then. With one, the walk goes down before it cuts.
  const size_t rootSubfolders = folderSteps(stack_.front());
  if (rootSubfolders >= 2 && rootSubfolders < wanted) return std::nullopt;
  std::vector<Part> parts;
  const auto takeReady = [&] {
    if (!ready_) return;
    parts.push_back({std::move(ready_), std::nullopt, std::nullopt, {}});
    ready_.reset();
  };
  takeReady();
  // Down through folders of one subfolder, as in DIR/models/...: only a few
  // folders are walked before any runs.
  for (size_t walked = 0; walked < kMaxPlannedSteps && !stack_.empty() &&
                          stack_.size() <= kMaxPlannedDepth && folderSteps(stack_.back()) < 2;
       ++walked) {
    Advance();
    takeReady();
  }
  // Every folder held now was listed while the walk went down: still held.
  for (auto frame = stack_.rbegin(); frame != stack_.rend(); ++frame) {
    if (!frame->folder) return std::nullopt;
  }
  for (auto frame = stack_.rbegin(); frame != stack_.rend(); ++frame) {
    const size_t perPart =
        std::max<size_t>(1, (folderSteps(*frame) + kMaxPartsOfAFolder - 1) / kMaxPartsOfAFolder);
    // The steps in walk order, cut only where each subtree's folder lies in
    // the same run as the subtree: the walk goes down from what it listed.
    std::vector<Turn> run;
    std::unordered_set<std::string_view> open;
    size_t folders = 0;
    const auto endRun = [&] {
      if (run.empty()) return;
      Frame part{frame->path, frame->name, frame->identity, frame->folder, frame->subfolders,
                 {},          {}};
      part.steps.assign(std::make_move_iterator(run.rbegin()), std::make_move_iterator(run.rend()));
      std::optional<TreeFolder> root;
      for (const Turn& turn : part.steps) {
        if (turn.at == kDotTurn && rootFolder_) root = std::move(rootFolder_);
        if (!turn.subtree) continue;
        if (auto held = frame->listed.find(std::string(TurnName(*frame->subfolders, turn)));
            held != frame->listed.end()) {
          part.listed.insert(frame->listed.extract(held));
        }
      }
      parts.push_back({std::nullopt, std::move(part), std::move(root), seen_});
      run.clear();
      folders = 0;
    };
    for (auto step = frame->steps.rbegin(); step != frame->steps.rend(); ++step) {
      if (open.empty() && folders >= perPart) endRun();
      if (!step->subtree) {
        ++folders;
        if (step->at != kDotTurn) open.insert(TurnName(*frame->subfolders, *step));
      } else {
        open.erase(TurnName(*frame->subfolders, *step));
      }
      run.push_back(std::move(*step));
    }
    endRun();
  }
  return parts;
}

// A walk and the folder it hands out next.
struct FolderSource::Peeked {
  std::string bound;  // no folder of the walk has a smaller path
  std::unique_ptr<Walk> walk;
  std::optional<TreeFolder> next;
};

FolderSource::FolderSource(const std::vector<std::string>& folders, bool recursive,
                           EnterHook onEnter)
    : onEnter_(std::move(onEnter)) {
  for (const std::string& folder : folders) {
    // The paths of a tree start with its root's, but for "." (bare names).
    std::string bound = recursive && folder == "." ? "" : folder;
    roots_.push_back({std::move(bound), std::make_unique<Walk>(folder, recursive, onEnter_), {}});
  }
  std::ranges::stable_sort(roots_, {}, &Peeked::bound);
}

FolderSource::FolderSource(EnterHook onEnter) : onEnter_(std::move(onEnter)) {}

FolderSource::~FolderSource() = default;

std::optional<TreeFolder> FolderSource::Next() {
  for (;;) {
    // The walks' folders merged by path, the first of equal paths as given.
    // A walk starts only once its folders may come next, so that folders
    // given by the thousand, or one folder given a thousand times, are not
    // all held open at once: one whose least path equals the least at hand
    // waits, as what it would hand out there is handed out already.
    const auto first = [&] {
      Peeked* found = nullptr;
      for (const size_t k : active_) {
        Peeked& root = roots_[k];
        if (found == nullptr || root.next->path < found->next->path) found = &root;
      }
      return found;
    };
    for (Peeked* least = first(); started_ < roots_.size();) {
      Peeked& root = roots_[started_];
      if (least != nullptr && least->next->path <= root.bound) break;
      root.next = root.walk->Next();
      if (root.next) {
        active_.push_back(started_);
        if (least == nullptr || root.next->path < least->next->path) least = &root;
      }
      ++started_;
    }
    Peeked* least = first();
    if (least == nullptr) return std::nullopt;
    TreeFolder folder = std::move(*least->next);
    least->next = least->walk->Next();
    if (!least->next) {
      least->walk.reset();
      std::erase(active_, static_cast<size_t>(least - roots_.data()));
    }
    if (any_ && folder.path == lastPath_) continue;
    // One walk hands out each folder once by itself; several may meet.
    if (roots_.size() > 1 && folder.identity && !kept_.Insert(*folder.identity)) continue;
    any_ = true;
    lastPath_ = folder.path;
    return folder;
  }
}

std::vector<std::unique_ptr<FolderSource>> FolderSource::Parts(const std::string& root,
                                                               size_t wanted, EnterHook onEnter) {
  auto whole = std::unique_ptr<FolderSource>(new FolderSource(onEnter));
  auto planner = std::make_unique<Walk>(root, true, whole->onEnter_);
  std::optional<std::vector<Walk::Part>> cut = planner->Cut(wanted);
  std::vector<std::unique_ptr<FolderSource>> parts;
  if (!cut) {
    // Walked whole from where the cut stopped: nothing is listed twice.
    whole->roots_.push_back({"", std::move(planner), std::nullopt});
    parts.push_back(std::move(whole));
    return parts;
  }
  for (Walk::Part& part : *cut) {
    auto source = std::unique_ptr<FolderSource>(new FolderSource(onEnter));
    source->roots_.push_back(
        {"", std::make_unique<Walk>(root, source->onEnter_, std::move(part)), std::nullopt});
    parts.push_back(std::move(source));
  }
  return parts;
}

std::vector<TreeFolder> FindFoldersForTesting(const std::vector<std::string>& folders,
                                              bool recursive) {
  FolderSource source(folders, recursive);
  std::vector<TreeFolder> found;
  while (std::optional<TreeFolder> folder = source.Next()) found.push_back(std::move(*folder));
  return found;
}

}  // namespace strings

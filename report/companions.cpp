#include "report/companions.h"

#include <cerrno>
#include <cstdint>

#include "report/errors.h"

namespace strings {

namespace {

// Remembered verdicts are dropped past this many, to bound a run's memory
// when names hardly recur.
constexpr size_t kMaxRememberedVerdicts = size_t{1} << 16;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

[[noreturn]] void Refuse(std::string_view name, const char* why) {
  throw RunFailure("name \"" + std::string(name) + "\" refused: " + why);
}

// Throws RunFailure when name cannot name a file inside the folder.
void CheckLookupName(std::string_view name) {
  if (!name.empty() && IsSeparator(name.front())) Refuse(name, "it starts with a separator");
  for (char c : name) {
    if (c >= 0x01 && c <= 0x1F) Refuse(name, "it holds a control byte");
  }
  size_t start = 0;
  for (;;) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    const std::string_view component = name.substr(start, end - start);
    const bool isFolder = end < name.size();
    if (component == "..") Refuse(name, "it has a \"..\" component");
    if (component.size() > kMaxNameComponent) Refuse(name, "a component is too long");
    if (isFolder && HasWildcard(component)) Refuse(name, "a folder component has a wildcard");
    if (!isFolder) return;
    start = end + 1;
  }
}

}  // namespace

bool IsExcludedName(std::string_view name) {
  if (name.empty() || name.front() == kExcludedLeadByte) return true;
  for (std::string_view excluded : ExcludedNames) {
    if (name == excluded) return true;
  }
  return false;
}

struct CompanionChecker::Folder {
  using IndexByName = std::unordered_map<std::string, uint32_t, NameHash, std::equal_to<>>;

  explicit Folder(const Directory* d) : dir(d) {}

  Directory owned;       // empty for the root folder
  const Directory* dir;  // null for a folder that does not exist
  bool listed = false;
  bool indexed = false;
  std::vector<DirEntry> entries;
  IndexByName firstRegular;    // ASCII-lowered name -> first regular file of that name
  IndexByName firstDirectory;  // ASCII-lowered name -> first folder of that name
  std::unordered_map<uint32_t, std::unique_ptr<Folder>> children;  // by entry index
};

CompanionChecker::CompanionChecker(const Directory& folder)
    : rootFolder_(std::make_unique<Folder>(&folder)) {}

CompanionChecker::CompanionChecker(const Directory& folder, std::vector<DirEntry> listing)
    : CompanionChecker(folder) {
  rootFolder_->entries = std::move(listing);
  rootFolder_->listed = true;
  Index(*rootFolder_);
}

CompanionChecker::~CompanionChecker() = default;

CompanionChecker::Folder& CompanionChecker::Index(Folder& folder) {
  if (folder.indexed) return folder;
  if (!folder.listed && folder.dir != nullptr) folder.entries = folder.dir->List();
  folder.listed = true;
  std::string lowered;
  for (uint32_t i = 0; i < folder.entries.size(); ++i) {
    const DirEntry& entry = folder.entries[i];
    if (entry.kind == EntryKind::kOther) continue;
    AsciiLowerInto(entry.name, lowered);
    auto& index = entry.kind == EntryKind::kRegular ? folder.firstRegular : folder.firstDirectory;
    index.try_emplace(lowered, i);  // keeps the first in listing order
  }
  folder.indexed = true;
  return folder;
}

CompanionChecker::Folder* CompanionChecker::FindFolder(std::string_view folderPath) {
  Folder* folder = rootFolder_.get();
  size_t start = 0;
  while (start <= folderPath.size()) {
    size_t end = start;
    while (end < folderPath.size() && !IsSeparator(folderPath[end])) ++end;
    const std::string_view component = folderPath.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;

    Index(*folder);
    AsciiLowerInto(component, scratch_);
    const auto found = folder->firstDirectory.find(std::string_view(scratch_));
    if (found == folder->firstDirectory.end()) return nullptr;
    std::unique_ptr<Folder>& child = folder->children[found->second];
    if (child == nullptr) {
      Directory opened = Directory::OpenChild(*folder->dir, folder->entries[found->second].name);
      const int err = errno;
      // A folder that vanished or was replaced by a link is simply not there.
      if (!opened.valid() && err != ENOENT && err != ENOTDIR && err != ELOOP) {
        throw RunFailure(SystemMessage("cannot open folder " + std::string(folderPath), err));
      }
      child = std::make_unique<Folder>(nullptr);
      if (opened.valid()) {
        child->owned = std::move(opened);
        child->dir = &child->owned;
      }
    }
    if (child->dir == nullptr) return nullptr;
    folder = child.get();
  }
  return folder;
}

NameVerdict CompanionChecker::Decide(std::string_view name) {
  CheckLookupName(name);
  size_t lastSeparator = name.find_last_of("/\\");
  const std::string_view filePart =
      lastSeparator == std::string_view::npos ? name : name.substr(lastSeparator + 1);
  const std::string_view folderPath =
      lastSeparator == std::string_view::npos ? std::string_view() : name.substr(0, lastSeparator);

  NameVerdict verdict;
  Folder* folder = folderPath.empty() ? rootFolder_.get() : FindFolder(folderPath);
  if (folder != nullptr) {
    Index(*folder);
    const bool wildcard = HasWildcard(filePart);
    for (const CompanionKind& kind : kCompanionKinds) {
      const DirEntry* hit = nullptr;
      if (wildcard) {
        std::string pattern(filePart);
        pattern += kind.extension;
        for (const DirEntry& entry : folder->entries) {
          if (entry.kind == EntryKind::kRegular && WildcardMatch(pattern, entry.name)) {
            hit = &entry;
            break;
          }
        }
      } else {
        AsciiLowerInto(filePart, scratch_);
        scratch_ += kind.extension;
        const auto found = folder->firstRegular.find(std::string_view(scratch_));
        if (found != folder->firstRegular.end()) hit = &folder->entries[found->second];
      }
      if (hit != nullptr &&
          (hit->name.ends_with(kind.extension) || hit->name.ends_with(kind.upperExtension))) {
        verdict.markerText += kind.marker;
      }
    }
  }

  verdict.excluded = IsExcludedName(name);
  if (!verdict.excluded && verdict.markerText.empty()) verdict.markerText = kNoMatchText;
  return verdict;
}

const NameVerdict& CompanionChecker::CheckCompanions(std::string_view name) {
  const auto known = verdicts_.find(name);
  if (known != verdicts_.end()) return known->second;
  NameVerdict verdict = Decide(name);
  if (verdicts_.size() >= kMaxRememberedVerdicts) verdicts_.clear();
  return verdicts_.emplace(std::string(name), std::move(verdict)).first->second;
}

NameVerdict CheckCompanions(std::string_view name) {
  const Directory folder = Directory::Open(".");
  if (!folder.valid()) throw RunFailure(SystemMessage("cannot open the working directory", errno));
  CompanionChecker checker(folder);
  return checker.CheckCompanions(name);
}

}  // namespace strings

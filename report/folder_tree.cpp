#include "report/folder_tree.h"

#include <algorithm>

#include "report/directory.h"
#include "report/errors.h"
#include "report/lookup_name.h"

namespace strings {

size_t KeyedNameHash::operator()(std::string_view name) const {
  static const NameHash hash(ProcessHashSeed());
  return hash(name);
}

FolderTree::FolderTree(const Directory& root, size_t keptListingBudget)
    : root_(root), budget_(keptListingBudget) {}

FolderTree::FolderTree(const Directory& root, SharedListing rootListing, size_t keptListingBudget)
    : root_(root), budget_(keptListingBudget) {
  Index(rootNode_, std::move(rootListing));
}

void FolderTree::Load(FolderNode& node) {
  ++listings_;
  if (node.path.empty()) {
    Index(node, Share(root_.List()));
    return;
  }
  // Open the folder from the root, one component at a time, closing each
  // folder once the next is open.
  Directory current;
  const Directory* at = &root_;
  size_t start = 0;
  while (start <= node.path.size()) {
    size_t end = node.path.find('/', start);
    if (end == std::string::npos) end = node.path.size();
    Directory next = at->OpenChild(node.path.substr(start, end - start));
    if (!next.valid()) {
      node.exists = false;
      Keep(node, Listing());
      return;
    }
    current = std::move(next);
    at = &current;
    start = end + 1;
  }
  Listing entries = current.List();
  try {
    node.identity = current.Identity();
  } catch (const RunFailure&) {
    node.identity.reset();
  }
  current = Directory();
  Keep(node, std::move(entries));
}

void FolderTree::Keep(FolderNode& node, Listing entries) {
  Index(node, Share(std::move(entries)));
  node.keptBytes = sizeof(FolderNode) + node.path.size() + node.listing->bytes() +
                   node.companions.bytes() + node.folders.bytes();
  keptBytes_ += node.keptBytes;
  largestListing_ = std::max(largestListing_, node.keptBytes);
}

void FolderTree::Trim(size_t inUse) {
  const size_t budget = std::max(budget_, kLargestListingsKept * largestListing_);
  while (keptBytes_ > budget && recent_.size() > inUse) Drop(recent_.back());
}

void FolderTree::Drop(FolderNode* node) {
  // Subfolders are used less recently than their folder, so they went first;
  // this only keeps the accounting right should one still be there.
  while (!node->children.empty()) Drop(node->children.begin()->second.get());
  keptBytes_ -= node->keptBytes;
  recent_.erase(node->recent);
  ++generation_;
  node->parent->children.erase(node->entryInParent);  // destroys node
}

void FolderTree::Index(FolderNode& node, SharedListing listing) {
  node.listing = std::move(listing);
  const Listing& entries = *node.listing;
  node.found.clear();
  node.patterns.reset();
  node.children.clear();
  // A name without an exact ANSI form is no lookup's: a look-alike of it
  // must not be found in its place. A path may pass through a hidden
  // folder; only what it finds there must be visible.
  constexpr uint8_t kFolderRow = kCompanionRows + 1;
  // Each entry's row, or kCompanionRows for none, found once: the indexes
  // take room for what they hold, not for every entry, and the names of
  // other entries are read once.
  std::vector<uint8_t> rows(entries.size());
  size_t files = 0;
  size_t folders = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const DirEntry entry = entries[i];
    if (entry.kind == EntryKind::kDirectory && entry.exactName) {
      rows[i] = kFolderRow;
      ++folders;
    } else {
      rows[i] = static_cast<uint8_t>(CompanionRowOf(entry));
      files += rows[i] != kCompanionRows;
    }
  }
  node.companions.Reset(entries, files, kCompanionExtensionSize);
  node.folders.Reset(entries, folders, 0);
  for (uint32_t i = 0; i < entries.size(); ++i) {
    if (rows[i] == kCompanionRows) continue;
    if (rows[i] == kFolderRow) {
      node.folders.Add(0, true, i);  // keeps the first in listing order
    } else {
      node.companions.Add(rows[i], kCompanionKinds[rows[i]].Counts(entries[i].name), i);
    }
  }
}

size_t CompanionRowOf(const DirEntry& entry) {
  if (entry.kind != EntryKind::kRegular || !entry.exactName || entry.hidden ||
      entry.name.size() < kCompanionExtensionSize) {
    return kCompanionRows;
  }
  char lowered[kCompanionExtensionSize];
  const std::string_view extension = entry.name.substr(entry.name.size() - kCompanionExtensionSize);
  for (size_t i = 0; i < kCompanionExtensionSize; ++i) lowered[i] = AsciiLower(extension[i]);
  for (size_t row = 0; row < kCompanionKinds.size(); ++row) {
    if (std::string_view(lowered, kCompanionExtensionSize) == kCompanionKinds[row].extension) {
      return row;
    }
  }
  return kCompanionRows;
}

FolderNode* FolderTree::Find(std::string_view folderPath) {
  FolderNode* node = &Root();
  path_.clear();
  // Marks the folders passed as used, the deepest first, and keeps them.
  const auto finish = [&](FolderNode* found) {
    for (auto at = path_.rbegin(); at != path_.rend(); ++at) {
      recent_.splice(recent_.begin(), recent_, (*at)->recent);
    }
    Trim(path_.size());
    return found;
  };
  size_t start = 0;
  while (start <= folderPath.size()) {
    size_t end = start;
    while (end < folderPath.size() && !IsSeparator(folderPath[end])) ++end;
    const std::string_view component = folderPath.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;

    const CompanionIndex::Found found =
        node->folders.Find(component, node->folders.Hash(component));
    if (found.looked == 0) return finish(nullptr);
    const uint32_t entry = found.entries[0];
    std::unique_ptr<FolderNode>& child = node->children[entry];
    if (child == nullptr) {
      child = std::make_unique<FolderNode>();
      child->parent = node;
      child->entryInParent = entry;
      if (!node->path.empty()) child->path = node->path + '/';
      child->path += node->entries()[entry].name;
      child->recent = recent_.insert(recent_.begin(), child.get());
      try {
        Load(*child);
      } catch (...) {
        // Not kept half-listed: the next lookup tries again.
        Drop(child.get());
        throw;
      }
    }
    path_.push_back(child.get());
    if (!child->exists) return finish(nullptr);
    node = child.get();
  }
  return finish(node);
}

}  // namespace strings

// The folders that lookups enter below one root folder. Each is listed when
// first needed, through a handle that is closed as soon as the listing is
// read: what is kept is what the listing says, so any number of folders, at
// any depth, costs no more than three open handles at a time. Subfolders'
// listings are kept within a budget, the least recently used dropped first.
#ifndef STRINGS_REPORT_FOLDER_TREE_H_
#define STRINGS_REPORT_FOLDER_TREE_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "report/companion_index.h"
#include "report/platform.h"

namespace strings {

// Companion rows: the extension looked up, the other ending that counts, the marker.
struct CompanionKind {
  std::string_view extension;       // looked up, and counted when the found name ends in it
  std::string_view upperExtension;  // the other ending that counts
  std::string_view marker;

  // Whether a found file's name ends in one of the endings that count.
  bool Counts(std::string_view name) const {
    return name.ends_with(extension) || name.ends_with(upperExtension);
  }
};

// Looked up in this order; markers are appended in this order.
inline constexpr std::array<CompanionKind, kCompanionRows> kCompanionKinds = {{
    {".3do", ".3DO", ":3do"},
    {".mip", ".MIP", ":mip"},
    {".srb", ".SRB", ":srb"},
}};
// Every row's extension is this long: a file's stem is its name less it.
inline constexpr size_t kCompanionExtensionSize = 4;
static_assert(std::ranges::all_of(kCompanionKinds, [](const CompanionKind& kind) {
  return kind.extension.size() == kCompanionExtensionSize &&
         kind.upperExtension.size() == kCompanionExtensionSize;
}));

// Hashes folder names with the process's key, as the companion index does:
// a folder of crafted names cannot make them collide.
struct KeyedNameHash {
  size_t operator()(std::string_view name) const;
};

// A row's files made ready for wildcard lookups, by their place in the row
// (listing order): their ASCII-lowered stems; those sorted forwards and read
// backwards, so that the stems that start (or end) with given bytes lie
// together; and bitmaps of the stems that hold each byte, and of those at
// least so long, so that a pattern skips 64 stems at a time that lack what it
// needs.
struct RowStems {
  std::string lowered;            // the stems back to back
  std::string reversed;           // each stem read backwards, in the same place
  std::vector<uint32_t> offsets;  // stem i lies at [offsets[i], offsets[i + 1])
  std::vector<uint32_t> byStem;
  std::vector<uint32_t> byReversedStem;
  size_t words = 0;  // of each bitmap: one bit per stem
  // By byte value; empty when no stem holds it.
  std::array<std::vector<uint64_t>, 256> withByte;
  std::array<uint32_t, 256> stemsWithByte{};
  // atLeast[s]: the stems of s bytes or more, for s up to the longest + 1.
  std::vector<std::vector<uint64_t>> atLeast;

  size_t size() const { return offsets.size() - 1; }
  std::string_view Stem(uint32_t i) const {
    return std::string_view(lowered).substr(offsets[i], offsets[i + 1] - offsets[i]);
  }
  std::string_view ReversedStem(uint32_t i) const {
    return std::string_view(reversed).substr(offsets[i], offsets[i + 1] - offsets[i]);
  }
};

// The companion row of a folder entry that lookups may find as a file;
// kCompanionRows for any other entry.
size_t CompanionRowOf(const DirEntry& entry);

struct PatternIndex {
  // Visible regular files per row, in listing order: a pattern ends in the
  // row's extension, so no other file can match it.
  std::array<std::vector<uint32_t>, kCompanionRows> rowEntries;
  std::array<RowStems, kCompanionRows> rows;
  // How often each lowered byte occurs in all rows' stems.
  std::array<uint32_t, 256> byteCounts{};
};

// One listed folder.
struct FolderNode {
  // From the root: the entries' own names joined by '/'; empty for the root.
  std::string path;
  bool exists = true;
  // A subfolder's identity as it was listed; none for the root, and where
  // the system did not tell.
  std::optional<FileIdentity> identity;
  // The listing, read-only: others may share it.
  SharedListing listing;
  const Listing& entries() const { return *listing; }
  // Visible regular files by stem, for lookups without wildcards.
  CompanionIndex companions;
  // Real folders by name, each name's first in listing order (row 0).
  CompanionIndex folders;
  // Made on the first wildcard lookup in the folder.
  std::unique_ptr<PatternIndex> patterns;
  // Entries already handed out as found, one flag per entry; empty until
  // the first is.
  std::vector<bool> found;
  // By entry index.
  std::unordered_map<uint32_t, std::unique_ptr<FolderNode>> children;

  // Where the tree keeps the node; none for the root.
  FolderNode* parent = nullptr;
  uint32_t entryInParent = 0;
  size_t keptBytes = 0;  // what its listing and indexes cost, as the budget counts it
  std::list<FolderNode*>::iterator recent;
};

class FolderTree {
 public:
  // Listings kept for subfolders may take this many bytes, or
  // kLargestListingsKept times the largest listing needed so far, whichever
  // is more. Past it, the least recently used are dropped and listed again
  // when next needed, never one on the path being looked up: memory stays in
  // proportion to the largest folder a lookup enters, and a folder larger
  // than the budget is listed once, not once per lookup.
  static constexpr size_t kMaxKeptListingBytes = size_t{16} << 20;
  static constexpr size_t kLargestListingsKept = 2;

  // REQUIRES: root stays open while the tree lives.
  explicit FolderTree(const Directory& root, size_t keptListingBudget = kMaxKeptListingBytes);
  // As above, with the root's listing already at hand, which the tree only
  // reads. REQUIRES: rootListing is not null.
  FolderTree(const Directory& root, SharedListing rootListing,
             size_t keptListingBudget = kMaxKeptListingBytes);
  FolderTree(const FolderTree&) = delete;
  FolderTree& operator=(const FolderTree&) = delete;

  // The root folder, listed.
  // Throws RunFailure when it cannot be listed.
  FolderNode& Root() {
    if (!rootNode_.listing) Load(rootNode_);
    return rootNode_;
  }

  // The folder at folderPath below the root: '/' and '\' separate folders,
  // empty and "." components are skipped, and a component enters the first
  // real folder in listing order whose name matches with ASCII case ignored,
  // hidden folders included; links to folders are not followed, nor are
  // entries whose names have no exact ANSI form found, folders or files.
  // Null when there is no such folder.
  // Throws RunFailure when a folder on the way cannot be opened or listed.
  // REQUIRES: no component is "..".
  FolderNode* Find(std::string_view folderPath);

  // Counts up whenever a kept listing is dropped: pointers to FolderNodes
  // other than the one Find() returned last, and anything derived from a
  // dropped listing, are stale then.
  uint64_t generation() const { return generation_; }

  // How many times the tree has listed a folder.
  uint64_t listings() const { return listings_; }

 private:
  // Lists node's folder and indexes its entries.
  void Load(FolderNode& node);
  void Index(FolderNode& node, SharedListing listing);
  // Indexes a subfolder's listing and counts it against the budget.
  void Keep(FolderNode& node, Listing entries);
  // Drops the least recently used listings past the budget, but never the
  // inUse most recently used.
  void Trim(size_t inUse);
  // Drops node's listing, and with it node and its subfolders.
  void Drop(FolderNode* node);

  const Directory& root_;
  const size_t budget_;
  FolderNode rootNode_;
  // Listed subfolders, the most recently used first. A folder is used after
  // its subfolders on every path, so the last one never has listed subfolders.
  std::list<FolderNode*> recent_;
  size_t keptBytes_ = 0;
  size_t largestListing_ = 0;
  uint64_t generation_ = 0;
  uint64_t listings_ = 0;
  std::vector<FolderNode*> path_;
};

}  // namespace strings

#endif  // STRINGS_REPORT_FOLDER_TREE_H_

// What a folder's run learned, kept by the tree engine until the run's end:
// the counts for the totals, and what --unused needs of the folder.
#ifndef STRINGS_TREE_FOLDER_RESULT_H_
#define STRINGS_TREE_FOLDER_RESULT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "report/platform.h"

namespace strings {

// Names kept back to back in one buffer, in the order added: a folder may
// hold a million --unused candidates, which cost no allocation each. A name
// may be dropped; it stays in the buffer.
class NameList {
 public:
  void Reserve(size_t names, size_t bytes) {
    ends_.reserve(names);
    bytes_.reserve(bytes);
  }
  // Throws std::length_error past 4 GiB of names.
  void Add(std::string_view name) {
    if (name.size() > UINT32_MAX - bytes_.size()) throw std::length_error("too many names");
    bytes_ += name;
    ends_.push_back(static_cast<uint32_t>(bytes_.size()));
  }
  size_t size() const { return ends_.size(); }
  size_t bytes() const { return bytes_.size(); }
  std::string_view operator[](size_t i) const {
    const size_t start = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(start, ends_[i] - start);
  }
  void Drop(size_t i) {
    if (dropped_.empty()) dropped_.resize(ends_.size());
    if (!dropped_[i]) ++droppedCount_;
    dropped_[i] = true;
  }
  bool dropped(size_t i) const { return !dropped_.empty() && dropped_[i]; }
  // The names not dropped.
  size_t left() const { return ends_.size() - droppedCount_; }

 private:
  std::string bytes_;
  std::vector<uint32_t> ends_;  // where each name ends in bytes_
  std::vector<bool> dropped_;   // empty while none is
  size_t droppedCount_ = 0;
};

// A file found by a lookup in a subfolder: the folder by its identity, so
// that any spelling of its path meets it, and the entry's own name there.
struct FoundKey {
  FileIdentity folder;
  std::string name;
  bool operator==(const FoundKey&) const = default;
};

struct FoundKeyHash {
  size_t operator()(const FoundKey& key) const noexcept {
    return FileIdentityHash()(key.folder) ^ std::hash<std::string>()(key.name);
  }
};

// What --unused keeps of a folder until every folder has run: the .mip and
// .srb files in subfolders that its lookups found, and what the links they
// found lead to; and the folder's own .mip and .srb files, sorted by name,
// those that its own lookups found dropped, each path being
// candidateFolder followed by the name.
struct UnusedCandidates {
  std::vector<FoundKey> found;
  std::vector<FileIdentity> linkTargets;
  std::string candidateFolder;
  NameList candidates;
};

// What a folder's run learned, for the totals and --unused.
struct FolderResult {
  bool reportFailed = false;
  bool inputsNotCollected = false;
  // Its run listed no input file: the folder holds no model.
  bool withoutModels = false;
  int inputFiles = 0;
  int failed = 0;
  long long names = 0;
  long long withoutCompanions = 0;
  // The folder's identity, when it was told.
  std::optional<FileIdentity> identity;
  // Null where --unused keeps nothing of the folder, as for most: a tree's
  // results stay until its end.
  std::unique_ptr<UnusedCandidates> unused;
  // Why --unused cannot tell which files of this folder and of its
  // subfolders are unused: a model of it was not read to its end, and its
  // later names could have named any of them. Empty when it can.
  std::string withheld;
  // Its own .mip and .srb files whose names have no exact ANSI form: unused,
  // but not listed (they are told on stderr).
  long long unusedWithoutAnsiForm = 0;
};

}  // namespace strings

#endif  // STRINGS_TREE_FOLDER_RESULT_H_

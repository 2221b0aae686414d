// What --unused finds at a run's end: among the candidates every folder
// kept, the files that no lookup of any folder found, matched by identity,
// and the folders whose files cannot be called unused since a model that
// could name them was not read to its end.
#ifndef STRINGS_TREE_UNUSED_H_
#define STRINGS_TREE_UNUSED_H_

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "tree/folder_result.h"

namespace strings {

// What VisitUnused finds, folder by folder.
class UnusedVisitor {
 public:
  virtual ~UnusedVisitor() = default;
  // A candidate of `of` that no lookup found: the file of.candidateFolder + name.
  virtual void Unused(const UnusedCandidates& of, std::string_view name) = 0;
  // `files` candidates of `of` that no lookup found, not called unused: why.
  // REQUIRES: files >= 1.
  virtual void Withheld(const UnusedCandidates& of, long long files, const std::string& why) = 0;
};

// Hands to visitor, in folder order (the lists of results one after the
// other, each in its order), each candidate that no lookup of any folder
// found, or per folder how many of them are withheld and why: a folder is
// withheld when its result says so (FolderResult::withheld) or a folder
// above it is, by identity whatever the paths, or when it is no longer the
// folder it was. Links that lookups found count for the files they lead
// to. Uses up results' found files.
void VisitUnused(const std::vector<std::deque<FolderResult>*>& results, UnusedVisitor& visitor);

}  // namespace strings

#endif  // STRINGS_TREE_UNUSED_H_

// The companion check: whether a name is reported, and which of name.3do,
// name.mip and name.srb exist beside the input files.
#ifndef STRINGS_REPORT_COMPANIONS_H_
#define STRINGS_REPORT_COMPANIONS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "report/excluded_names.h"
#include "report/folder_tree.h"
#include "report/lookup_name.h"
#include "report/platform.h"

namespace strings {

inline constexpr std::string_view kNoMatchText = "===> No matching files found!";

struct NameVerdict {
  bool excluded = false;
  // The markers found, in table order; kNoMatchText for a reported name with
  // none; empty for an excluded name with none.
  std::string markerText;
  // The rows whose companion was found with an ending that counts, one bit
  // per kCompanionKinds row.
  uint8_t found = 0;
};

// A file that a lookup found.
struct FoundFile {
  // Relative to the checker's folder: the entries' own names joined by '/'.
  std::string_view relativePath;
  // The entry's own name, as its folder lists it.
  std::string_view name;
  // Whether it lies in a subfolder, not in the checker's folder itself.
  bool inSubfolder = false;
  // The subfolder's identity as it was listed; none in the checker's folder
  // itself, and where the system did not tell.
  std::optional<FileIdentity> folder;
  // Whether it was reached through a link (DirEntry::link).
  bool link = false;
};

// Checks names against one folder and its subfolders (FolderTree says how a
// name's folder part is followed). A name without wildcards costs one hash
// lookup for all three rows; a pattern is matched once per folder and run
// against the files whose extension it can match, its verdict remembered.
// Only visible regular files count as companions. Nothing may change the
// folders while a checker is in use.
//
// A name that cannot name a file inside the folder is refused (RunFailure):
// see CheckLookupName, with MaxNameSize(). A file part of "." or ".." is an
// ordinary hidden file name and finds nothing. A subfolder that does not
// exist finds nothing.
class CompanionChecker {
 public:
  // Called for each file a lookup found (its first match, whether or not
  // its ending counts). Once per file, unless kept listings had to be
  // dropped to bound memory: then a file may be handed out again.
  using FoundHandler = std::function<void(const FoundFile& file)>;

  // REQUIRES: folder stays open while the checker lives.
  explicit CompanionChecker(const Directory& folder);
  // As above, with the folder's listing already at hand, which the checker
  // only reads. REQUIRES: listing is not null.
  CompanionChecker(const Directory& folder, SharedListing listing);
  CompanionChecker(const CompanionChecker&) = delete;
  CompanionChecker& operator=(const CompanionChecker&) = delete;

  // The longest name a lookup accepts: its path with an extension added must
  // be one the system can name inside the folder. A longer name is refused
  // whatever its bytes, so a name known only by its first MaxNameSize() + 1
  // bytes gets the verdict of the whole name.
  size_t MaxNameSize() const { return maxNameSize_; }

  // Hands every file that a lookup finds to onFound from now on.
  void OnFileFound(FoundHandler onFound) { onFound_ = std::move(onFound); }

  // The returned verdict is valid until the next call.
  // Throws RunFailure when the name is refused or a folder cannot be read,
  // TooManyOpenFiles when no handle is left to open a subfolder with.
  const NameVerdict& CheckCompanions(std::string_view name);

 private:
  // A pattern's outcome in one folder: rows counted, and each row's first match.
  struct PatternVerdict {
    uint8_t counted = 0;
    std::array<uint32_t, kCompanionRows> entries{kNoEntry, kNoEntry, kNoEntry};
  };

  // The rows found for a name with folder parts or wildcards.
  // REQUIRES: classes == ClassifyName(name).
  uint8_t CountedOnPath(std::string_view name, uint8_t classes);
  // The rows found for a file part without wildcards in folder.
  uint8_t CountedIn(FolderNode& folder, std::string_view stem);
  PatternVerdict MatchPattern(FolderNode& folder, std::string_view filePart);
  void HandOut(FolderNode& folder, const uint32_t* entries);

  FolderTree tree_;
  size_t maxNameSize_;
  FoundHandler onFound_;
  NameVerdict verdict_;
  // Patterns already matched, by folder path, '\0' and the ASCII-lowered
  // file part, for the tree's generation patternsGeneration_.
  std::unordered_map<std::string, PatternVerdict, KeyedNameHash> patterns_;
  size_t patternBytes_ = 0;
  uint64_t patternsGeneration_ = 0;
  std::string key_;
  std::vector<const uint64_t*> bitmaps_;
};

// Above this many bytes of remembered patterns, the memory is given back
// and patterns are matched afresh.
inline constexpr size_t kMaxRememberedPatternBytes = size_t{4} << 20;

// Checks one name against the working directory.
// Throws RunFailure as CompanionChecker::CheckCompanions does, and when the
// working directory cannot be opened.
NameVerdict CheckCompanions(std::string_view name);

}  // namespace strings

#endif  // STRINGS_REPORT_COMPANIONS_H_

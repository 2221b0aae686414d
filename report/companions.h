// The companion check: whether a name is reported, and which of name.3do,
// name.mip and name.srb exist beside the input files.
#ifndef STRINGS_REPORT_COMPANIONS_H_
#define STRINGS_REPORT_COMPANIONS_H_

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "report/directory.h"

namespace strings {

inline constexpr std::string_view kNoMatchText = "===> No matching files found!";
// A name whose first byte is this is never reported.
inline constexpr char kExcludedLeadByte = '\x7F';
// Longest folder or file name a lookup accepts, extension included.
inline constexpr size_t kMaxNameComponent = 255;

struct CompanionKind {
  std::string_view extension;       // looked up, and counted when the found name ends in it
  std::string_view upperExtension;  // the other ending that counts
  std::string_view marker;
};

// Looked up in this order; markers are appended in this order.
inline constexpr std::array<CompanionKind, 3> kCompanionKinds = {{
    {".3do", ".3DO", ":3do"},
    {".mip", ".MIP", ":mip"},
    {".srb", ".SRB", ":srb"},
}};
// Every lookup adds an extension of this many bytes to the name's file part.
inline constexpr size_t kLookupExtensionSize = 4;
static_assert(kCompanionKinds[0].extension.size() == kLookupExtensionSize &&
              kCompanionKinds[1].extension.size() == kLookupExtensionSize &&
              kCompanionKinds[2].extension.size() == kLookupExtensionSize);

// Names that are never reported, compared byte for byte, in test order.
inline constexpr std::array<std::string_view, 31> ExcludedNames = {
    "mirror",     "pvoltage", "shadow",     "cockpit", "car",        "lrhubframe", "lrwheel",
    "rrhubframe", "rrwheel",  "steer",      "elbowr",  "elbowl",     "armr",       "arml",
    "shifter",    "head",     "lfhubframe", "lfwheel", "rfhubframe", "rfwheel",    "poilp",
    "poilt",      "pwater",   "ptell",      "ptach",   "pfuel",      "headSRB0",   "headSRB1",
    "headSRB2",   "headSRB3", "collision"};

bool IsExcludedName(std::string_view name);

struct NameVerdict {
  bool excluded = false;
  // The markers found, in table order; kNoMatchText for a reported name with
  // none; empty for an excluded name with none.
  std::string markerText;
};

// Checks names against one folder and its subfolders. Every folder that a
// lookup touches is listed once, on first use, and its companions indexed by
// name without extension: a name without wildcards costs one hash lookup for
// all three kinds. Nothing may change the folder while a checker is in use.
//
// A name is looked up as a path inside the folder: '/' and '\' separate
// folders, empty and "." components are skipped, and a folder component
// enters the first real folder in listing order whose name matches with
// ASCII case ignored, hidden folders included; links to folders are not
// followed. Only visible files count as companions. A name that
// cannot name a file inside the folder is refused (RunFailure): one longer
// than MaxNameSize(), one that starts with a separator, holds a byte 0x01 to 0x1F or one of the
// platform's kForbiddenNameBytes, has a folder component that is "..", is longer than
// kMaxNameComponent or has '*' or '?', or whose file part plus extension is
// longer than kMaxNameComponent. A file part of
// "." or ".." is an ordinary hidden file name and finds nothing. A subfolder
// that does not exist finds nothing.
class CompanionChecker {
 public:
  // REQUIRES: folder stays open while the checker lives.
  explicit CompanionChecker(const Directory& folder);
  // As above, with the folder's listing already at hand.
  CompanionChecker(const Directory& folder, std::vector<DirEntry> listing);
  ~CompanionChecker();
  CompanionChecker(const CompanionChecker&) = delete;
  CompanionChecker& operator=(const CompanionChecker&) = delete;

  // The longest name a lookup accepts: its path with an extension added must
  // be one the system can name inside the folder. A longer name is refused
  // whatever its bytes, so a name known only by its first MaxNameSize() + 1
  // bytes gets the verdict of the whole name.
  size_t MaxNameSize() const { return maxNameSize_; }

  // The returned verdict is valid until the next call.
  // Throws RunFailure when the name is refused or a folder cannot be read.
  const NameVerdict& CheckCompanions(std::string_view name);

 private:
  struct Folder;
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  // The companions found for a name with folder parts or wildcards, one bit
  // per kCompanionKinds row; classes are those of its bytes.
  uint8_t CountedOnPath(std::string_view name, uint8_t classes);
  Folder* FindFolder(std::string_view folderPath);
  // Lists folder once, on first use, and indexes its entries.
  Folder& Index(Folder& folder);
  void IndexEntries(Folder& folder, std::vector<DirEntry> entries);

  std::unique_ptr<Folder> rootFolder_;
  size_t maxNameSize_;
  NameVerdict verdict_;
  std::string scratch_;
};

// Checks one name against the working directory.
// Throws RunFailure as CompanionChecker::CheckCompanions does, and when the
// working directory cannot be opened.
NameVerdict CheckCompanions(std::string_view name);

}  // namespace strings

#endif  // STRINGS_REPORT_COMPANIONS_H_

#include "report/companions.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "report/errors.h"

namespace strings {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Longest part of a refused name that its message quotes.
constexpr size_t kMaxQuotedName = 80;

[[noreturn]] void Refuse(std::string_view name, const char* why) {
  std::string quoted(name.substr(0, kMaxQuotedName));
  if (name.size() > kMaxQuotedName) quoted += "...";
  throw RunFailure("name \"" + quoted + "\" refused: " + why);
}

// What one pass over a name finds: bits of kByteClasses, or'ed together.
enum : uint8_t { kControlByte = 1, kSeparatorByte = 2, kWildcardByte = 4, kForbiddenByte = 0x80 };
constexpr std::array<uint8_t, 256> kByteClasses = [] {
  std::array<uint8_t, 256> classes{};
  for (int c = 0x01; c <= 0x1F; ++c) classes[c] = kControlByte;
  for (char c : kForbiddenNameBytes) classes[static_cast<unsigned char>(c)] = kForbiddenByte;
  classes['/'] = classes['\\'] = kSeparatorByte;
  classes['*'] = classes['?'] = kWildcardByte;
  return classes;
}();

// Throws RunFailure when name cannot name a file inside the folder.
// REQUIRES: classes are the classes of name's bytes.
void CheckLookupName(std::string_view name, uint8_t classes, size_t maxNameSize) {
  if (name.size() > maxNameSize) Refuse(name, "the path looked up is too long");
  if (!name.empty() && IsSeparator(name.front())) Refuse(name, "it starts with a separator");
  if ((classes & kControlByte) != 0) Refuse(name, "it holds a control byte");
  if ((classes & kForbiddenByte) != 0) Refuse(name, "it holds a byte file names cannot hold");
  size_t start = 0;
  for (;;) {
    // Without separators the whole name is the one component.
    size_t end = (classes & kSeparatorByte) == 0 ? name.size() : start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    const std::string_view component = name.substr(start, end - start);
    if (end == name.size()) {
      // The file part is looked up with an extension added: ".." there names
      // an ordinary (hidden) file inside the folder, but the longer name must
      // still fit in a file name.
      if (component.size() + kLookupExtensionSize > kMaxNameComponent) {
        Refuse(name, "the file name looked up is too long");
      }
      return;
    }
    if (component == "..") Refuse(name, "a folder component is \"..\"");
    if (component.size() > kMaxNameComponent) Refuse(name, "a folder component is too long");
    if (HasWildcard(component)) Refuse(name, "a folder component has a wildcard");
    start = end + 1;
  }
}

// Bit n of entry b is set when some excluded name starts with byte b and has
// n bytes: most names are told apart from all excluded ones by one lookup.
constexpr size_t kMaxExcludedSize = 15;
constexpr std::array<uint16_t, 256> kExcludedShapes = [] {
  std::array<uint16_t, 256> shapes{};
  for (std::string_view excluded : ExcludedNames) {
    shapes[static_cast<unsigned char>(excluded.front())] |= uint16_t{1} << excluded.size();
  }
  return shapes;
}();
static_assert(std::ranges::all_of(ExcludedNames, [](std::string_view excluded) {
  return !excluded.empty() && excluded.size() <= kMaxExcludedSize;
}));

// ASCII lowering as a table: it keeps the hash step to a load, a xor and a multiply.
constexpr std::array<unsigned char, 256> kLowerBytes = [] {
  std::array<unsigned char, 256> lower{};
  for (int c = 0; c < 256; ++c) {
    lower[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  return lower;
}();

// FNV-1a over the ASCII-lowered bytes: a name hashes as its lowered form
// does, without making that form. HashDone keeps the well-mixed upper half.
constexpr uint64_t kHashStart = 14695981039346656037u;
inline uint64_t HashStep(uint64_t hash, unsigned char byte) {
  return (hash ^ kLowerBytes[byte]) * 1099511628211u;
}
inline uint32_t HashDone(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }

uint32_t HashIgnoringCase(std::string_view s) {
  uint64_t hash = kHashStart;
  for (char c : s) hash = HashStep(hash, static_cast<unsigned char>(c));
  return HashDone(hash);
}

bool EqualsIgnoringCase(std::string_view lowered, std::string_view name) {
  if (lowered.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (lowered[i] != AsciiLower(name[i])) return false;
  }
  return true;
}

// The companions of one folder by stem: a file's ASCII-lowered name less its
// extension, looked up with letter case ignored. Open addressing over one flat array of slots, the
// stems in one string: a lookup touches one or two cache lines where a node-based map chases
// several pointers, which shows in folders of many thousand files.
class CompanionIndex {
 public:
  // Drops all stems and makes room for maxStems of them.
  void Reset(size_t maxStems) {
    size_t size = 16;
    while (size < 2 * maxStems) size *= 2;
    slots_.assign(size, Slot{});
    stems_.clear();
    filter_.assign(size * kFilterBitsPerSlot / 64, 0);
  }

  // Records a file with this stem for companion row `row`. Only the first
  // file per stem and row decides, as for a directory search.
  // REQUIRES: fewer than maxStems stems added since Reset; stems total under 4 GiB.
  void Add(std::string_view stem, size_t row, bool counts) {
    const uint32_t hash = HashIgnoringCase(stem);
    filter_[FilterBit(hash) / 64] |= uint64_t{1} << (FilterBit(hash) % 64);
    Slot& slot = slots_[Probe(stem, hash)];
    if (slot.looked == 0) {
      slot.hash = hash;
      slot.offset = static_cast<uint32_t>(stems_.size());
      slot.size = static_cast<uint16_t>(stem.size());
      stems_ += stem;
    }
    const auto bit = static_cast<uint8_t>(1u << row);
    if ((slot.looked & bit) != 0) return;
    slot.looked |= bit;
    if (counts) slot.counted |= bit;
  }

  // The rows whose first file has an ending that counts, one bit per row,
  // for a stem in any letter case.
  // REQUIRES: hash == HashIgnoringCase(stem).
  uint8_t Counted(std::string_view stem, uint32_t hash) const {
    if (slots_.empty()) return 0;
    if ((filter_[FilterBit(hash) / 64] & (uint64_t{1} << (FilterBit(hash) % 64))) == 0) return 0;
    return slots_[Probe(stem, hash)].counted;
  }

 private:
  // One bit per hash value in front of the slots, at least 8 bits per stem:
  // it answers most lookups of names without companions from half a byte
  // per slot, small enough to stay in cache in a folder of many thousand files.
  static constexpr size_t kFilterBitsPerSlot = 4;

  size_t FilterBit(uint32_t hash) const { return hash & (filter_.size() * 64 - 1); }

  struct Slot {
    uint32_t hash = 0;
    uint32_t offset = 0;  // of the stem in stems_
    uint16_t size = 0;
    uint8_t looked = 0;  // rows seen; 0 for a free slot
    uint8_t counted = 0;
  };

  // The slot that holds stem (letter case ignored), or the free slot where it would go.
  size_t Probe(std::string_view stem, uint32_t hash) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.looked == 0) return i;
      if (slot.hash == hash && slot.size == stem.size() &&
          EqualsIgnoringCase(std::string_view(stems_).substr(slot.offset, slot.size), stem)) {
        return i;
      }
    }
  }

  std::vector<Slot> slots_;
  std::string stems_;
  std::vector<uint64_t> filter_;  // the FilterBit of every stem added
};

// The marker text for each set of companions found, one bit per row.
const std::array<std::string, 1u << kCompanionKinds.size()> kMarkerTexts = [] {
  std::array<std::string, 1u << kCompanionKinds.size()> texts;
  for (size_t found = 0; found < texts.size(); ++found) {
    for (size_t row = 0; row < kCompanionKinds.size(); ++row) {
      if ((found & (1u << row)) != 0) texts[found] += kCompanionKinds[row].marker;
    }
  }
  return texts;
}();

}  // namespace

bool IsExcludedName(std::string_view name) {
  if (name.empty() || name.front() == kExcludedLeadByte) return true;
  if (name.size() > kMaxExcludedSize ||
      ((kExcludedShapes[static_cast<unsigned char>(name.front())] >> name.size()) & 1) == 0) {
    return false;
  }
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
  bool indexed = false;
  std::vector<DirEntry> entries;
  CompanionIndex companions;
  IndexByName firstDirectory;  // ASCII-lowered name -> first folder of that name
  std::unordered_map<uint32_t, std::unique_ptr<Folder>> children;  // by entry index
};

CompanionChecker::CompanionChecker(const Directory& folder)
    : rootFolder_(std::make_unique<Folder>(&folder)),
      maxNameSize_(folder.MaxRelativePathSize() > kLookupExtensionSize
                       ? folder.MaxRelativePathSize() - kLookupExtensionSize
                       : 0) {}

CompanionChecker::CompanionChecker(const Directory& folder, std::vector<DirEntry> listing)
    : CompanionChecker(folder) {
  IndexEntries(*rootFolder_, std::move(listing));
}

CompanionChecker::~CompanionChecker() = default;

CompanionChecker::Folder& CompanionChecker::Index(Folder& folder) {
  if (!folder.indexed) {
    IndexEntries(folder, folder.dir != nullptr ? folder.dir->List() : std::vector<DirEntry>());
  }
  return folder;
}

void CompanionChecker::IndexEntries(Folder& folder, std::vector<DirEntry> entries) {
  folder.entries = std::move(entries);
  // Anew also after an indexing that ran out of memory half way.
  folder.firstDirectory.clear();
  folder.companions.Reset(folder.entries.size());
  std::string lowered;
  for (uint32_t i = 0; i < folder.entries.size(); ++i) {
    const DirEntry& entry = folder.entries[i];
    if (entry.kind == EntryKind::kOther) continue;
    // A path may pass through a hidden folder; only what it finds there must
    // be visible.
    if (entry.kind == EntryKind::kDirectory) {
      AsciiLowerInto(entry.name, lowered);
      folder.firstDirectory.try_emplace(lowered, i);  // keeps the first in listing order
      continue;
    }
    if (entry.hidden) continue;
    AsciiLowerInto(entry.name, lowered);
    for (size_t row = 0; row < kCompanionKinds.size(); ++row) {
      const CompanionKind& kind = kCompanionKinds[row];
      if (!lowered.ends_with(kind.extension)) continue;
      lowered.resize(lowered.size() - kind.extension.size());
      folder.companions.Add(
          lowered, row,
          entry.name.ends_with(kind.extension) || entry.name.ends_with(kind.upperExtension));
      break;
    }
  }
  folder.indexed = true;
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
      Directory opened = folder->dir->OpenChild(folder->entries[found->second].name);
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

uint8_t CompanionChecker::CountedOnPath(std::string_view name, uint8_t classes) {
  size_t fileStart = 0;
  if ((classes & kSeparatorByte) != 0) {
    fileStart = name.size();
    while (!IsSeparator(name[fileStart - 1])) --fileStart;
  }
  const std::string_view filePart = name.substr(fileStart);
  const std::string_view folderPath = name.substr(0, fileStart == 0 ? 0 : fileStart - 1);

  uint8_t counted = 0;
  Folder* folder = folderPath.empty() ? rootFolder_.get() : FindFolder(folderPath);
  if (folder != nullptr) {
    Index(*folder);
    if ((classes & kWildcardByte) != 0 && HasWildcard(filePart)) {
      for (size_t row = 0; row < kCompanionKinds.size(); ++row) {
        const CompanionKind& kind = kCompanionKinds[row];
        std::string pattern(filePart);
        pattern += kind.extension;
        for (const DirEntry& entry : folder->entries) {
          if (entry.kind == EntryKind::kRegular && !entry.hidden &&
              WildcardMatch(pattern, entry.name)) {
            if (entry.name.ends_with(kind.extension) || entry.name.ends_with(kind.upperExtension)) {
              counted |= static_cast<uint8_t>(1u << row);
            }
            break;
          }
        }
      }
    } else {
      counted = folder->companions.Counted(filePart, HashIgnoringCase(filePart));
    }
  }
  return counted;
}

const NameVerdict& CompanionChecker::CheckCompanions(std::string_view name) {
  // One pass classifies the bytes and hashes the name, all that the usual
  // name needs: a bare file name without wildcards or control bytes.
  uint8_t classes = 0;
  uint64_t hash = kHashStart;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    classes |= kByteClasses[byte];
    hash = HashStep(hash, byte);
  }
  CheckLookupName(name, classes, maxNameSize_);
  uint8_t counted = 0;  // one bit per kCompanionKinds row
  if (classes == 0) {
    const Folder& root = rootFolder_->indexed ? *rootFolder_ : Index(*rootFolder_);
    counted = root.companions.Counted(name, HashDone(hash));
  } else {
    counted = CountedOnPath(name, classes);
  }

  verdict_.excluded = IsExcludedName(name);
  if (counted == 0 && !verdict_.excluded) {
    verdict_.markerText = kNoMatchText;
  } else {
    verdict_.markerText = kMarkerTexts[counted];
  }
  return verdict_;
}

NameVerdict CheckCompanions(std::string_view name) {
  std::string whyNot;
  const Directory folder = Directory::Open(".", &whyNot);
  if (!folder.valid()) throw RunFailure("cannot open the working directory: " + whyNot);
  CompanionChecker checker(folder);
  return checker.CheckCompanions(name);
}

}  // namespace strings

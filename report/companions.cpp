#include "report/companions.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "report/directory.h"
#include "report/errors.h"
#include "report/wildcard.h"

namespace strings {

namespace {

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

// Sorts each row's files by lowered stem, and by lowered stem read backwards.
void SortStems(FolderNode& folder) {
  for (size_t row = 0; row < kCompanionRows; ++row) {
    const size_t extension = kCompanionKinds[row].extension.size();
    std::vector<std::pair<std::string, uint32_t>> forward, backward;
    for (const uint32_t entry : folder.rowEntries[row]) {
      const std::string& name = folder.entries[entry].name;
      std::string stem;
      AsciiLowerInto(std::string_view(name).substr(0, name.size() - extension), stem);
      backward.emplace_back(std::string(stem.rbegin(), stem.rend()), entry);
      forward.emplace_back(std::move(stem), entry);
    }
    for (auto [pairs, sorted] : {std::pair{&forward, &folder.byStem[row]},
                                 std::pair{&backward, &folder.byReversedStem[row]}}) {
      std::sort(pairs->begin(), pairs->end());
      for (auto& [stem, entry] : *pairs) {
        sorted->stems.push_back(std::move(stem));
        sorted->entries.push_back(entry);
      }
    }
  }
  folder.sorted = true;
}

// The positions in sorted whose stems start with prefix.
std::pair<size_t, size_t> StartingWith(const SortedStems& sorted, std::string_view prefix) {
  const auto begin =
      std::lower_bound(sorted.stems.begin(), sorted.stems.end(), prefix,
                       [](const std::string& a, std::string_view b) { return a < b; });
  const auto end = std::partition_point(
      begin, sorted.stems.end(), [&](const std::string& stem) { return stem.starts_with(prefix); });
  return {static_cast<size_t>(begin - sorted.stems.begin()),
          static_cast<size_t>(end - sorted.stems.begin())};
}

size_t MaxNameSizeIn(const Directory& folder) {
  const size_t room = folder.MaxRelativePathSize();
  return room > kLookupExtensionSize ? room - kLookupExtensionSize : 0;
}

}  // namespace

CompanionChecker::CompanionChecker(const Directory& folder)
    : tree_(folder), maxNameSize_(MaxNameSizeIn(folder)) {}

CompanionChecker::CompanionChecker(const Directory& folder, std::vector<DirEntry> listing)
    : tree_(folder, std::move(listing)), maxNameSize_(MaxNameSizeIn(folder)) {}

void CompanionChecker::HandOut(FolderNode& folder, const uint32_t* entries) {
  for (size_t row = 0; row < kCompanionRows; ++row) {
    const uint32_t entry = entries[row];
    if (entry == kNoEntry || folder.found[entry]) continue;
    folder.found[entry] = true;
    const std::string& name = folder.entries[entry].name;
    onFound_(folder.path.empty() ? name : folder.path + '/' + name);
  }
}

CompanionChecker::PatternVerdict CompanionChecker::MatchPattern(FolderNode& folder,
                                                                std::string_view filePart) {
  if (tree_.generation() != patternsGeneration_ || patternBytes_ > kMaxRememberedPatternBytes) {
    patterns_.clear();
    patternBytes_ = 0;
    patternsGeneration_ = tree_.generation();
  }
  // The lookup ignores ASCII letter case, so one verdict serves every casing.
  key_.assign(folder.path);
  key_ += '\0';
  const size_t patternStart = key_.size();
  key_ += filePart;
  for (size_t i = patternStart; i < key_.size(); ++i) key_[i] = AsciiLower(key_[i]);
  if (const auto known = patterns_.find(key_); known != patterns_.end()) return known->second;

  PatternVerdict verdict;
  const WildcardPattern pattern(filePart);
  // The bytes before the first wildcard and after the last, lowered: a
  // matching stem starts and ends with them.
  const std::string_view lowered = std::string_view(key_).substr(patternStart);
  const size_t first = lowered.find_first_of("*?");
  const size_t last = lowered.find_last_of("*?");
  const std::string_view prefix = lowered.substr(0, first);
  const std::string reversedSuffix(lowered.rbegin(),
                                   lowered.rbegin() + (lowered.size() - last - 1));
  if (!folder.sorted && (!prefix.empty() || !reversedSuffix.empty())) SortStems(folder);
  for (size_t row = 0; row < kCompanionRows; ++row) {
    const CompanionKind& kind = kCompanionKinds[row];
    // A file of this row ends in its extension, letter case ignored: the
    // pattern's last bytes. The rest of its name must match the file part.
    const auto matches = [&](uint32_t entry) {
      const std::string& name = folder.entries[entry].name;
      return pattern.Matches(std::string_view(name).substr(0, name.size() - kind.extension.size()));
    };
    uint32_t firstMatch = kNoEntry;
    if (prefix.empty() && reversedSuffix.empty()) {
      for (const uint32_t entry : folder.rowEntries[row]) {
        if (matches(entry)) {
          firstMatch = entry;
          break;
        }
      }
    } else {
      // Only the files that start with the prefix, or end with the suffix,
      // whichever are fewer, can match; the first in listing order decides.
      auto [begin, end] = StartingWith(folder.byStem[row], prefix);
      const SortedStems* sorted = &folder.byStem[row];
      if (!reversedSuffix.empty()) {
        const auto [rbegin, rend] = StartingWith(folder.byReversedStem[row], reversedSuffix);
        if (prefix.empty() || rend - rbegin < end - begin) {
          std::tie(begin, end) = std::pair{rbegin, rend};
          sorted = &folder.byReversedStem[row];
        }
      }
      for (size_t i = begin; i < end; ++i) {
        const uint32_t entry = sorted->entries[i];
        if (entry < firstMatch && matches(entry)) firstMatch = entry;
      }
    }
    if (firstMatch == kNoEntry) continue;
    verdict.entries[row] = firstMatch;
    if (kind.Counts(folder.entries[firstMatch].name)) {
      verdict.counted |= static_cast<uint8_t>(1u << row);
    }
  }
  patternBytes_ += key_.size() + sizeof(PatternVerdict) + 32;
  patterns_.emplace(key_, verdict);
  return verdict;
}

// Inline: the usual name costs this lookup and little more.
inline uint8_t CompanionChecker::CountedIn(FolderNode& folder, std::string_view stem) {
  const CompanionIndex::Found found = folder.companions.Find(stem, folder.companions.Hash(stem));
  if (onFound_ && found.entries != nullptr) HandOut(folder, found.entries);
  return found.counted;
}

uint8_t CompanionChecker::CountedOnPath(std::string_view name, uint8_t classes) {
  size_t fileStart = 0;
  if ((classes & kSeparatorByte) != 0) {
    fileStart = name.size();
    while (!IsSeparator(name[fileStart - 1])) --fileStart;
  }
  const std::string_view filePart = name.substr(fileStart);
  const std::string_view folderPath = name.substr(0, fileStart == 0 ? 0 : fileStart - 1);

  FolderNode* folder = folderPath.empty() ? &tree_.Root() : tree_.Find(folderPath);
  if (folder == nullptr) return 0;
  if ((classes & kWildcardByte) != 0 && HasWildcard(filePart)) {
    const PatternVerdict verdict = MatchPattern(*folder, filePart);
    if (onFound_) HandOut(*folder, verdict.entries.data());
    return verdict.counted;
  }
  return CountedIn(*folder, filePart);
}

const NameVerdict& CompanionChecker::CheckCompanions(std::string_view name) {
  const uint8_t classes = ClassifyName(name);
  CheckLookupNameFast(name, classes, maxNameSize_);
  // One bit per kCompanionKinds row. The usual name is a bare file name
  // without wildcards or control bytes.
  const uint8_t counted =
      classes == 0 ? CountedIn(tree_.Root(), name) : CountedOnPath(name, classes);

  verdict_.excluded = IsExcludedName(name);
  verdict_.found = counted;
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

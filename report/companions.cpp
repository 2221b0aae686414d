/*
 * Decides which companion files of a folder tree a looked-up name has, and hands each found file
 * out once. A bare name goes straight to the root folder's CompanionIndex; any other goes through
 * CountedOnPath, which finds the folder and does the same hash lookup or, for a wildcard file
 * part, MatchPattern. MatchPattern builds a PatternIndex for the folder on first use, with sorted
 * and reversed stems and per-byte and per-size bitmaps for each row, and caches its verdicts until
 * the tree's generation changes. The rows found form a bit set that picks the marker text.
 */
#include "report/companions.h"

#include <algorithm>
#include <bit>
#include <memory>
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
  // Each index is a set of rows, bit r for row r; its text joins those rows' markers in row order,
  // so index 5 gets row 0's marker then row 2's, and index 0 stays empty.
  for (size_t found = 0; found < texts.size(); ++found) {
    for (size_t row = 0; row < kCompanionKinds.size(); ++row) {
      if ((found & (1u << row)) != 0) texts[found] += kCompanionKinds[row].marker;
    }
  }
  return texts;
}();

// Looking through a range of sorted stems one by one beats the bitmaps when
// it is this many times smaller than a bitmap's words, or less.
constexpr size_t kRangePerBitmapWord = 8;

// Stem places 0, 1, ... follow the order of entries; byteCounts is shared by all rows and sums
// every byte's occurrences over all their stems.
void IndexRow(const FolderNode& folder, const std::vector<uint32_t>& entries, size_t row,
              RowStems& stems, std::array<uint32_t, 256>& byteCounts) {
  const size_t extension = kCompanionKinds[row].extension.size();
  // offsets holds 0 and then the end of each stem in lowered; reversed holds each stem backwards
  // at the same offsets, since a stem and its reverse have one size.
  stems.offsets.assign(1, 0);
  std::string lowered;
  size_t longest = 0;
  for (const uint32_t entry : entries) {
    const std::string_view name = folder.entries()[entry].name;
    AsciiLowerInto(name.substr(0, name.size() - extension), lowered);
    stems.lowered += lowered;
    stems.reversed.append(lowered.rbegin(), lowered.rend());
    stems.offsets.push_back(static_cast<uint32_t>(stems.lowered.size()));
    longest = std::max(longest, lowered.size());
  }
  const auto count = static_cast<uint32_t>(entries.size());
  stems.byStem.resize(count);
  for (uint32_t i = 0; i < count; ++i) stems.byStem[i] = i;
  stems.byReversedStem = stems.byStem;
  // Sorting places by stem and by reversed stem lets StartingWith find every stem with a given
  // prefix, or through the reverse a given suffix, as one range.
  std::sort(stems.byStem.begin(), stems.byStem.end(),
            [&](uint32_t a, uint32_t b) { return stems.Stem(a) < stems.Stem(b); });
  std::sort(stems.byReversedStem.begin(), stems.byReversedStem.end(),
            [&](uint32_t a, uint32_t b) { return stems.ReversedStem(a) < stems.ReversedStem(b); });

  stems.words = (count + 63) / 64;
  // longest + 2 bitmaps: the last one stays empty, and FirstMatch tests against this size to
  // reject patterns longer than every stem.
  stems.atLeast.assign(longest + 2, std::vector<uint64_t>(stems.words, 0));
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t bit = uint64_t{1} << (i % 64);
    const std::string_view stem = stems.Stem(i);
    stems.atLeast[stem.size()][i / 64] |= bit;
    for (const char c : stem) {
      const auto b = static_cast<unsigned char>(c);
      ++byteCounts[b];
      std::vector<uint64_t>& with = stems.withByte[b];
      if (with.empty()) with.assign(stems.words, 0);
      // stemsWithByte counts stems, not occurrences: the bit is checked before it is set, so a
      // stem holding a byte twice counts once.
      if ((with[i / 64] & bit) == 0) ++stems.stemsWithByte[b];
      with[i / 64] |= bit;
    }
  }
  // Turns exact sizes into at-least sizes, from longest - 1 down to 0: with stems of sizes 2 and
  // 4, atLeast[3] holds the 4-byte stem and atLeast[2] down to atLeast[0] hold both.
  for (size_t size = longest; size-- > 0;) {
    for (size_t w = 0; w < stems.words; ++w) stems.atLeast[size][w] |= stems.atLeast[size + 1][w];
  }
}

void IndexForPatterns(FolderNode& folder) {
  auto index = std::make_unique<PatternIndex>();
  const Listing& entries = folder.entries();
  // Entries join their rows in listing order, so a smaller place in a row is an earlier entry;
  // FirstMatch counts on this for the first match in listing order.
  for (uint32_t i = 0; i < entries.size(); ++i) {
    const size_t row = CompanionRowOf(entries[i]);
    if (row != kCompanionRows) index->rowEntries[row].push_back(i);
  }
  for (size_t row = 0; row < kCompanionRows; ++row) {
    IndexRow(folder, index->rowEntries[row], row, index->rows[row], index->byteCounts);
  }
  folder.patterns = std::move(index);
}

// The places in sorted (stem places ordered by their stems as stemOf gives
// them) whose stems start with prefix.
template <typename StemOf>
std::pair<size_t, size_t> StartingWith(const std::vector<uint32_t>& sorted, std::string_view prefix,
                                       StemOf stemOf) {
  // Stems starting with prefix sort at or after it and form one run: with sorted stems ab, abc,
  // abd, b and prefix ab the range is [0, 3).
  const auto begin =
      std::lower_bound(sorted.begin(), sorted.end(), prefix,
                       [&](uint32_t a, std::string_view b) { return stemOf(a) < b; });
  const auto end = std::partition_point(begin, sorted.end(),
                                        [&](uint32_t a) { return stemOf(a).starts_with(prefix); });
  return {static_cast<size_t>(begin - sorted.begin()), static_cast<size_t>(end - sorted.begin())};
}

// The first stem in listing order that pattern matches, or kNoEntry. A
// matching stem starts with prefix and ends with suffix (reversed here).
uint32_t FirstMatch(const RowStems& stems, const WildcardPattern& pattern, std::string_view prefix,
                    std::string_view reversedSuffix, std::vector<const uint64_t*>& bitmaps) {
  // atLeast has longest + 2 bitmaps, so past this check minSize() indexes it safely and some stem
  // is long enough.
  if (stems.size() == 0 || pattern.minSize() + 1 >= stems.atLeast.size()) return kNoEntry;
  const auto matches = [&](uint32_t i) { return pattern.MatchesLowered(stems.Stem(i)); };
  // The stems that have the bytes the pattern needs, rarest byte first, and
  // are long enough.
  bitmaps.clear();
  std::array<std::pair<uint32_t, unsigned>, 256> needed;
  size_t neededCount = 0;
  for (unsigned b = 0; b < 256; ++b) {
    if ((pattern.neededBytes()[b / 64] & (uint64_t{1} << (b % 64))) == 0) continue;
    // A needed byte that no stem holds rules out every stem at once.
    if (stems.stemsWithByte[b] == 0) return kNoEntry;
    needed[neededCount++] = {stems.stemsWithByte[b], b};
  }
  // Pairs sort by stem count first, so the rarest byte's bitmap comes first and the AND below
  // empties a word soonest.
  std::sort(needed.begin(), needed.begin() + static_cast<ptrdiff_t>(neededCount));
  for (size_t k = 0; k < neededCount; ++k)
    bitmaps.push_back(stems.withByte[needed[k].second].data());
  bitmaps.push_back(stems.atLeast[pattern.minSize()].data());

  if (!prefix.empty() || !reversedSuffix.empty()) {
    // Only the stems that start with the prefix, or end with the suffix,
    // whichever are fewer, can match; the first in listing order decides.
    auto [begin, end] =
        StartingWith(stems.byStem, prefix, [&](uint32_t i) { return stems.Stem(i); });
    const std::vector<uint32_t>* sorted = &stems.byStem;
    if (!reversedSuffix.empty()) {
      const auto [rbegin, rend] = StartingWith(stems.byReversedStem, reversedSuffix,
                                               [&](uint32_t i) { return stems.ReversedStem(i); });
      // Without a prefix its range is every stem, so any suffix range is taken; otherwise the
      // smaller range wins.
      if (prefix.empty() || rend - rbegin < end - begin) {
        std::tie(begin, end) = std::pair{rbegin, rend};
        sorted = &stems.byReversedStem;
      }
    }
    // With 1000 stems, 16 words, ranges of up to 128 places are scanned directly. Sorted order is
    // not listing order, so the whole range is checked, keeping the smallest matching place and
    // testing only places below the best so far.
    if (end - begin <= kRangePerBitmapWord * stems.words) {
      uint32_t first = kNoEntry;
      for (size_t i = begin; i < end; ++i) {
        const uint32_t at = (*sorted)[i];
        if (at < first && matches(at)) first = at;
      }
      return first;
    }
  }
  // Words in order and bits low to high walk places in listing order, so the first candidate that
  // matches is the answer.
  for (size_t w = 0; w < stems.words; ++w) {
    uint64_t candidates = bitmaps[0][w];
    for (size_t k = 1; k < bitmaps.size() && candidates != 0; ++k) candidates &= bitmaps[k][w];
    for (; candidates != 0; candidates &= candidates - 1) {
      const auto at =
          static_cast<uint32_t>(w * 64 + static_cast<size_t>(std::countr_zero(candidates)));
      if (matches(at)) return at;
    }
  }
  return kNoEntry;
}

size_t MaxNameSizeIn(const Directory& folder) {
  const size_t room = folder.MaxRelativePathSize();
  // Subtracting only when room exceeds the extension size keeps the unsigned result from wrapping
  // round.
  return room > kLookupExtensionSize ? room - kLookupExtensionSize : 0;
}

}  // namespace

CompanionChecker::CompanionChecker(const Directory& folder)
    : tree_(folder), maxNameSize_(MaxNameSizeIn(folder)) {}

CompanionChecker::CompanionChecker(const Directory& folder, SharedListing listing)
    : tree_(folder, std::move(listing)), maxNameSize_(MaxNameSizeIn(folder)) {}

void CompanionChecker::HandOut(FolderNode& folder, const uint32_t* entries) {
  for (size_t row = 0; row < kCompanionRows; ++row) {
    const uint32_t entry = entries[row];
    if (entry == kNoEntry) continue;
    // found is sized to the listing on the folder's first hand-out and marks each entry handed
    // out, so a file is reported at most once however many names lead to it.
    if (folder.found.empty()) folder.found.assign(folder.entries().size(), false);
    if (folder.found[entry]) continue;
    folder.found[entry] = true;
    const DirEntry found = folder.entries()[entry];
    FoundFile file;
    file.name = found.name;
    file.link = found.link;
    if (folder.path.empty()) {
      file.relativePath = found.name;  // as it is: no copy
      onFound_(file);
    } else {
      // The joined path lives in this block, until onFound_ returns.
      std::string path = folder.path + '/';
      path += found.name;
      file.relativePath = path;
      file.inSubfolder = true;
      file.folder = folder.identity;
      onFound_(file);
    }
  }
}

CompanionChecker::PatternVerdict CompanionChecker::MatchPattern(FolderNode& folder,
                                                                std::string_view filePart) {
  // Cached verdicts are dropped when the tree's generation moves on or their estimated size passes
  // kMaxRememberedPatternBytes.
  if (tree_.generation() != patternsGeneration_ || patternBytes_ > kMaxRememberedPatternBytes) {
    patterns_.clear();
    patternBytes_ = 0;
    patternsGeneration_ = tree_.generation();
  }
  // The lookup ignores ASCII letter case, so one verdict serves every casing.
  key_.assign(folder.path);
  // The NUL keeps folder path ab with pattern c apart from folder path a with pattern bc.
  key_ += '\0';
  const size_t patternStart = key_.size();
  key_ += filePart;
  for (size_t i = patternStart; i < key_.size(); ++i) key_[i] = AsciiLower(key_[i]);
  if (const auto known = patterns_.find(key_); known != patterns_.end()) return known->second;

  if (folder.patterns == nullptr) IndexForPatterns(folder);
  const PatternIndex& index = *folder.patterns;
  PatternVerdict verdict;
  const WildcardPattern pattern(filePart, index.byteCounts.data());
  // The bytes before the first wildcard and after the last, lowered: a
  // matching stem starts and ends with them.
  const std::string_view lowered = std::string_view(key_).substr(patternStart);
  // For ab*c?d first is 2 and last 4, giving prefix ab and reversed suffix d; for x*yz both are 1,
  // giving x and zy.
  const size_t first = lowered.find_first_of("*?");
  const size_t last = lowered.find_last_of("*?");
  const std::string_view prefix = lowered.substr(0, first);
  const std::string reversedSuffix(lowered.rbegin(),
                                   lowered.rbegin() + (lowered.size() - last - 1));
  for (size_t row = 0; row < kCompanionRows; ++row) {
    const uint32_t at = FirstMatch(index.rows[row], pattern, prefix, reversedSuffix, bitmaps_);
    if (at == kNoEntry) continue;
    // FirstMatch gives a place in the row; rowEntries turns it back into the listing entry.
    const uint32_t entry = index.rowEntries[row][at];
    verdict.entries[row] = entry;
    if (kCompanionKinds[row].Counts(folder.entries()[entry].name)) {
      verdict.counted |= static_cast<uint8_t>(1u << row);
    }
  }
  // Misses are cached too; each entry charges its key, the verdict and 32 bytes more toward the
  // cap.
  patternBytes_ += key_.size() + sizeof(PatternVerdict) + 32;
  patterns_.emplace(key_, verdict);
  return verdict;
}

// Inline: the usual name costs this lookup and little more.
inline uint8_t CompanionChecker::CountedIn(FolderNode& folder, std::string_view stem) {
  const CompanionIndex::Found found = folder.companions.Find(stem, folder.companions.Hash(stem));
  if (onFound_ && found.looked != 0) HandOut(folder, found.entries.data());
  return found.counted;
}

uint8_t CompanionChecker::CountedOnPath(std::string_view name, uint8_t classes) {
  size_t fileStart = 0;
  // With a separator, fileStart moves back to just past the last one: a/b/c.x gives folder a/b and
  // file part c.x, while /x gives an empty folder path, the root.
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
  // An excluded name without companions gets kMarkerTexts[0], the empty text, rather than
  // kNoMatchText.
  if (counted == 0 && !verdict_.excluded) {
    verdict_.markerText = kNoMatchText;
  } else {
    verdict_.markerText = kMarkerTexts[counted];
  }
  // verdict_ is overwritten by the next call, and the returned reference with it.
  return verdict_;
}

NameVerdict CheckCompanions(std::string_view name) {
  std::string whyNot;
  const Directory folder = Directory::Open(".", &whyNot);
  // A fresh checker per call; the verdict is returned by value, so it outlives the checker.
  if (!folder.valid()) throw RunFailure("cannot open the working directory: " + whyNot);
  CompanionChecker checker(folder);
  return checker.CheckCompanions(name);
}

}  // namespace strings

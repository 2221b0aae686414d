#include "tree/candidates.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "report/ascii.h"

namespace strings {

// Whether name ends in .mip or .srb, ASCII case ignored: lookups match these
// endings so, and --unused does too.
bool IsUnusedKind(std::string_view name) {
  if (name.size() < 4 || name[name.size() - 4] != '.') return false;
  char ending[3];
  for (size_t i = 0; i < 3; ++i) ending[i] = AsciiLower(name[name.size() - 3 + i]);
  const std::string_view kind(ending, 3);
  return kind == "mip" || kind == "srb";
}

namespace {

// The first 8 bytes of name, zero-padded, as a number that orders as the
// bytes do: names hold no 0x00, so a shorter name orders first.
uint64_t SortPrefix(std::string_view name) {
  unsigned char bytes[8] = {};
  std::memcpy(bytes, name.data(), std::min<size_t>(name.size(), 8));
  uint64_t prefix = 0;
  for (const unsigned char byte : bytes) prefix = prefix << 8 | byte;
  return prefix;
}

// Sorts keys by their first member, a byte at a time from the last
// (least significant radix sort): a million keys in a few passes over them.
// The bytes that every key shares, such as a common first letter, take none.
void RadixSort(std::vector<SortKey>& keys) {
  std::vector<std::array<size_t, 256>> counts(8);
  for (const SortKey& key : keys) {
    for (size_t byte = 0; byte < 8; ++byte) ++counts[byte][key.first >> (8 * byte) & 0xFF];
  }
  std::vector<SortKey> sorted(keys.size());
  for (size_t byte = 0; byte < 8; ++byte) {
    std::array<size_t, 256>& starts = counts[byte];
    if (std::ranges::find(starts, keys.size()) != starts.end()) continue;
    size_t start = 0;
    for (size_t& count : starts) start += std::exchange(count, start);
    for (const SortKey& key : keys) sorted[starts[key.first >> (8 * byte) & 0xFF]++] = key;
    keys.swap(sorted);
  }
}

// The names of keys sorted by name, nameAt(k) being the name at key place
// k. A folder may hold a million: they are sorted by their first bytes as
// numbers, the names compared only where those are equal.
template <typename NameAt>
NameList SortByName(std::vector<SortKey> keys, const NameAt& nameAt, size_t bytes) {
  // Few keys, as most folders hold, sort faster by comparison.
  constexpr size_t kRadixFrom = 512;
  if (keys.size() >= kRadixFrom) {
    RadixSort(keys);
  } else {
    std::ranges::sort(keys, {}, [](const SortKey& key) { return key.first; });
  }
  const auto byName = [&](const SortKey& a, const SortKey& b) {
    return nameAt(a.second) < nameAt(b.second);
  };
  for (auto run = keys.begin(); run != keys.end();) {
    auto end = run + 1;
    while (end != keys.end() && end->first == run->first) ++end;
    if (end - run > 1) std::sort(run, end, byName);
    run = end;
  }
  // The keys give way to their places before the names are copied.
  std::vector<uint32_t> places(keys.size());
  for (size_t k = 0; k < keys.size(); ++k) places[k] = keys[k].second;
  std::vector<SortKey>().swap(keys);
  NameList sorted;
  sorted.Reserve(places.size(), bytes);
  for (const uint32_t at : places) sorted.Add(nameAt(at));
  return sorted;
}

}  // namespace

// The visible .mip and .srb files of listing as keys: each name's first
// bytes and its place in listing, in listing order; bytes adds up their
// names' sizes. Those whose names have no exact ANSI form go to
// withoutAnsiForm instead, sorted: no lookup finds them, but their names as
// listed lead to no file.
std::vector<SortKey> CandidateKeys(const Listing& listing,
                                   std::vector<std::string>& withoutAnsiForm, size_t& bytes) {
  std::vector<SortKey> keys;
  // Pages reserved and not written cost nothing.
  keys.reserve(listing.size());
  bytes = 0;
  for (size_t i = 0; i < listing.size(); ++i) {
    const DirEntry entry = listing[i];
    if (entry.kind != EntryKind::kRegular || entry.hidden || !IsUnusedKind(entry.name)) continue;
    if (!entry.exactName) {
      withoutAnsiForm.emplace_back(entry.name);
      continue;
    }
    keys.push_back({SortPrefix(entry.name), static_cast<uint32_t>(i)});
    bytes += entry.name.size();
  }
  std::ranges::sort(withoutAnsiForm);
  return keys;
}

// The names of keys, whose places are in listing, sorted by name.
NameList SortListed(const Listing& listing, std::vector<SortKey> keys, size_t bytes) {
  return SortByName(
      std::move(keys), [&](size_t at) -> std::string_view { return listing[at].name; }, bytes);
}

// The candidates of listing, sorted by name.
NameList SortedCandidates(const Listing& listing, std::vector<std::string>& withoutAnsiForm) {
  size_t bytes = 0;
  std::vector<SortKey> keys = CandidateKeys(listing, withoutAnsiForm, bytes);
  return SortListed(listing, std::move(keys), bytes);
}

}  // namespace strings

// The companions of one folder by stem, looked up with ASCII letter case
// ignored, through a hash keyed once per process so that no folder of
// crafted file names can make its lookups collide.
#ifndef STRINGS_REPORT_COMPANION_INDEX_H_
#define STRINGS_REPORT_COMPANION_INDEX_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace strings {

// Rows of the companion table: .3do, .mip and .srb.
inline constexpr size_t kCompanionRows = 3;
// No entry: a row without a file.
inline constexpr uint32_t kNoEntry = UINT32_MAX;

// A hash of names with the ASCII letters lowered, keyed by a seed: without
// the seed, which names collide cannot be told.
class NameHash {
 public:
  explicit NameHash(uint64_t seed);
  uint32_t operator()(std::string_view name) const;

 private:
  uint64_t key0_;
  uint64_t key1_;
};

// The seed of this process's indexes, drawn once from the system's random source.
uint64_t ProcessHashSeed();

// Stems map to the first file of each row. Open addressing over one flat
// array of slots, the stems in one string: a lookup touches one or two cache
// lines where a node-based map chases several pointers.
class CompanionIndex {
 public:
  explicit CompanionIndex(uint64_t seed = ProcessHashSeed()) : hash_(seed) {}

  // Drops all stems and makes room for maxStems of them.
  void Reset(size_t maxStems);

  // Records entry, a file with this stem, for row. Only the first file per
  // stem and row decides, as for a folder search. counts: whether its ending
  // is one that counts.
  // REQUIRES: fewer than maxStems stems added since Reset; stems total under 4 GiB.
  void Add(std::string_view stem, size_t row, bool counts, uint32_t entry);

  struct Found {
    uint8_t counted = 0;  // rows whose first file has an ending that counts, one bit per row
    const uint32_t* entries = nullptr;  // per row, its first file or kNoEntry; null when none
  };
  // The stem's files, in any letter case.
  // REQUIRES: hash == Hash(stem).
  Found Find(std::string_view stem, uint32_t hash) const;

  uint32_t Hash(std::string_view stem) const { return hash_(stem); }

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
  size_t Probe(std::string_view stem, uint32_t hash) const;

  NameHash hash_;
  std::vector<Slot> slots_;
  std::vector<std::array<uint32_t, kCompanionRows>> entries_;  // beside slots_
  std::string stems_;
  std::vector<uint64_t> filter_;  // the FilterBit of every stem added
};

}  // namespace strings

#endif  // STRINGS_REPORT_COMPANION_INDEX_H_

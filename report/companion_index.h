// The companions of one folder by stem, looked up with ASCII letter case
// ignored, through a hash keyed once per process so that no folder of
// crafted file names can make its lookups collide.
#ifndef STRINGS_REPORT_COMPANION_INDEX_H_
#define STRINGS_REPORT_COMPANION_INDEX_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "report/ascii.h"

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

namespace hash_internal {

constexpr uint64_t kOnes = 0x0101010101010101u;

// The eight bytes of w with 'A'..'Z' lowered, all at once.
inline uint64_t LowerAscii8(uint64_t w) {
  const uint64_t low7 = w & (0x7F * kOnes);
  const uint64_t atLeastA = low7 + (0x80 - 'A') * kOnes;
  const uint64_t aboveZ = low7 + (0x80 - 'Z' - 1) * kOnes;
  const uint64_t upper = (atLeastA ^ aboveZ) & ~w & (0x80 * kOnes);
  return w | (upper >> 2);
}

inline uint64_t Load8(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

inline uint32_t Load4(const char* p) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The high and low halves of a * b, folded: a cheap, well-mixing step.
inline uint64_t Mix(uint64_t a, uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

}  // namespace hash_internal

inline uint32_t NameHash::operator()(std::string_view name) const {
  const char* p = name.data();
  const size_t size = name.size();
  uint64_t h = key0_ ^ size;
  if (size >= 8) {
    size_t at = 0;
    for (; at + 8 < size; at += 8)
      h = hash_internal::Mix(h ^ hash_internal::LowerAscii8(hash_internal::Load8(p + at)), key1_);
    // The last eight bytes, overlapping the word before when the size is no
    // multiple of eight: the size went into h, so no two names meet here.
    h = hash_internal::Mix(h ^ hash_internal::LowerAscii8(hash_internal::Load8(p + size - 8)),
                           key1_);
  } else if (size >= 4) {
    h = hash_internal::Mix(
        h ^ hash_internal::LowerAscii8((uint64_t{hash_internal::Load4(p)} << 32) |
                                       hash_internal::Load4(p + size - 4)),
        key1_);
  } else if (size > 0) {
    const auto byte = [&](size_t i) { return uint64_t{static_cast<unsigned char>(p[i])}; };
    h = hash_internal::Mix(
        h ^ hash_internal::LowerAscii8(byte(0) << 16 | byte(size / 2) << 8 | byte(size - 1)),
        key1_);
  }
  h = hash_internal::Mix(h, key0_);
  return static_cast<uint32_t>(h ^ (h >> 32));
}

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

// Whether name, ASCII-lowered, equals lowered.
inline bool EqualsIgnoringAsciiCase(std::string_view lowered, std::string_view name) {
  if (lowered.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (lowered[i] != AsciiLower(name[i])) return false;
  }
  return true;
}

inline CompanionIndex::Found CompanionIndex::Find(std::string_view stem, uint32_t hash) const {
  if (slots_.empty()) return {};
  if ((filter_[FilterBit(hash) / 64] & (uint64_t{1} << (FilterBit(hash) % 64))) == 0) return {};
  const size_t at = Probe(stem, hash);
  if (slots_[at].looked == 0) return {};
  return {slots_[at].counted, entries_[at].data()};
}

inline size_t CompanionIndex::Probe(std::string_view stem, uint32_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.looked == 0) return i;
    if (slot.hash == hash && slot.size == stem.size() &&
        EqualsIgnoringAsciiCase(std::string_view(stems_).substr(slot.offset, slot.size), stem)) {
      return i;
    }
  }
}

}  // namespace strings

#endif  // STRINGS_REPORT_COMPANION_INDEX_H_

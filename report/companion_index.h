// The companions of one folder by stem, looked up with ASCII letter case
// ignored, through a hash keyed once per process so that no folder of
// crafted file names can make its lookups collide.
#ifndef STRINGS_REPORT_COMPANION_INDEX_H_
#define STRINGS_REPORT_COMPANION_INDEX_H_

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "report/ascii.h"
#include "report/listing.h"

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

// Whether a and b are equal with ASCII letter case ignored.
inline bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// The entries of a listing by stem, each row's first entry of a stem; a
// stem is an entry's name less a suffix of fixed size (an extension, or
// none). Open addressing over one flat array of slots of 8 bytes, which
// name their entries in the listing rather than copy the stems: a lookup
// touches a slot or two and the entry's name, and a folder of a million
// files costs about 10 bytes per stem.
class CompanionIndex {
 public:
  explicit CompanionIndex(uint64_t seed = ProcessHashSeed()) : hash_(seed) {}

  // Drops all stems and makes room for maxStems of them, whose entries are
  // listing's with names of suffixSize bytes or more past their stems.
  // REQUIRES: listing lives and stays as it is while the index is used.
  void Reset(const Listing& listing, size_t maxStems, size_t suffixSize);

  // Records entry for row. Only the first entry per stem and row decides,
  // as for a folder search. counts: whether its ending is one that counts.
  // REQUIRES: fewer than maxStems stems added since Reset; row < kCompanionRows;
  // the entry's name is at least suffixSize bytes.
  void Add(size_t row, bool counts, uint32_t entry);

  struct Found {
    uint8_t looked = 0;   // rows with a file, one bit per row; 0 when none
    uint8_t counted = 0;  // rows whose first file has an ending that counts
    std::array<uint32_t, kCompanionRows> entries{kNoEntry, kNoEntry, kNoEntry};  // per row
  };
  // The stem's files, in any letter case.
  // REQUIRES: hash == Hash(stem).
  Found Find(std::string_view stem, uint32_t hash) const;

  uint32_t Hash(std::string_view stem) const { return hash_(stem); }

  // The bytes the index holds.
  size_t bytes() const {
    return slots_.capacity() * sizeof(Slot) + groups_.capacity() * sizeof(Group) +
           filter_.capacity() * sizeof(uint64_t);
  }

 private:
  // One slot in this many stays free at least: a probe that finds no stem
  // passes a few slots, not runs of hundreds.
  static constexpr size_t kSlotsPerFreeSlot = 5;
  // One bit per hash value in front of the slots, at least 4 per slot: it
  // answers most lookups of names without companions from a bit or two per
  // slot, small enough to stay in cache in a folder of many thousand files.
  static constexpr size_t kFilterBitsPerSlot = 4;

  // The low bits of a slot's tag: the rows it holds and those that count.
  static constexpr uint32_t kLookedBits = 0x07;
  static constexpr int kCountedShift = 3;
  static constexpr int kHashShift = 8;

  struct Slot {
    // The stem's hash, shifted up, over its rows' bits; 0 for a free slot.
    uint32_t tag = 0;
    // With one row, that row's entry; with more, a group's index.
    uint32_t ref = 0;
  };
  using Group = std::array<uint32_t, kCompanionRows>;

  size_t FilterBit(uint32_t hash) const { return hash & (filter_.size() * 64 - 1); }
  size_t Home(uint32_t hash) const {
    return static_cast<size_t>((static_cast<unsigned __int128>(hash) * slots_.size()) >> 32);
  }
  // The entry that gives a taken slot its stem.
  uint32_t EntryOf(const Slot& slot) const {
    if (std::has_single_bit(slot.tag & kLookedBits)) return slot.ref;
    for (const uint32_t entry : groups_[slot.ref]) {
      if (entry != kNoEntry) return entry;
    }
    return kNoEntry;  // not reached: a group holds two rows or more
  }
  std::string_view StemOf(const Slot& slot) const {
    const std::string_view name = (*listing_)[EntryOf(slot)].name;
    return name.substr(0, name.size() - suffixSize_);
  }

  // The slot that holds stem (letter case ignored), or the free slot where it would go.
  size_t Probe(std::string_view stem, uint32_t hash) const;

  NameHash hash_;
  const Listing* listing_ = nullptr;
  size_t suffixSize_ = 0;
  std::vector<Slot> slots_;
  std::vector<Group> groups_;     // for stems of several rows
  std::vector<uint64_t> filter_;  // the FilterBit of every stem added
};

inline CompanionIndex::Found CompanionIndex::Find(std::string_view stem, uint32_t hash) const {
  if (slots_.empty()) return {};
  if ((filter_[FilterBit(hash) / 64] & (uint64_t{1} << (FilterBit(hash) % 64))) == 0) return {};
  const Slot& slot = slots_[Probe(stem, hash)];
  Found found;
  found.looked = static_cast<uint8_t>(slot.tag & kLookedBits);
  if (found.looked == 0) return found;
  found.counted = static_cast<uint8_t>(slot.tag >> kCountedShift & kLookedBits);
  if (std::has_single_bit(found.looked)) {
    found.entries[static_cast<size_t>(std::countr_zero(found.looked))] = slot.ref;
  } else {
    found.entries = groups_[slot.ref];
  }
  return found;
}

inline size_t CompanionIndex::Probe(std::string_view stem, uint32_t hash) const {
  const uint32_t tag = hash << kHashShift;
  for (size_t i = Home(hash);;) {
    const Slot& slot = slots_[i];
    if ((slot.tag & kLookedBits) == 0) return i;
    if ((slot.tag & ~((uint32_t{1} << kHashShift) - 1)) == tag &&
        EqualsIgnoringAsciiCase(StemOf(slot), stem)) {
      return i;
    }
    if (++i == slots_.size()) i = 0;
  }
}

}  // namespace strings

#endif  // STRINGS_REPORT_COMPANION_INDEX_H_

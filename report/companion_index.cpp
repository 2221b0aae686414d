/*
 * Reset sizes a slot array and a power-of-two filter for a known number of stems, then Add files
 * each entry under its case-blind stem hash, setting its filter bit and claiming or extending its
 * slot; Find and Probe read what Add leaves.
 */
#include "report/companion_index.h"

#include <bit>
#include <cstring>

#include "report/platform.h"

namespace strings {

// Both keys are forced odd, so never zero: Mix with a zero key would give zero for every name.
NameHash::NameHash(uint64_t seed)
    : key0_(hash_internal::Mix(seed ^ 0x9E3779B97F4A7C15u, 0xBF58476D1CE4E5B9u) | 1),
      key1_(hash_internal::Mix(seed ^ 0x94D049BB133111EBu, 0x2545F4914F6CDD1Du) | 1) {}

uint64_t ProcessHashSeed() {
  // A function-local static is set once, so every index in the process shares one seed.
  static const uint64_t seed = RandomSeed();
  return seed;
}

void CompanionIndex::Reset(const Listing& listing, size_t maxStems, size_t suffixSize) {
  listing_ = &listing;
  suffixSize_ = suffixSize;
  groups_.clear();
  if (maxStems == 0) {
    // A folder without such files costs nothing.
    slots_ = {};
    filter_ = {};
    return;
  }
  // One slot free at least, so that a probe ends.
  const size_t slots = maxStems + maxStems / (kSlotsPerFreeSlot - 1) + 1;
  slots_.assign(slots, Slot{});
  size_t filterBits = 64;
  while (filterBits < slots * kFilterBitsPerSlot) filterBits *= 2;
  filter_.assign(filterBits / 64, 0);
}

void CompanionIndex::Add(size_t row, bool counts, uint32_t entry) {
  const std::string_view name = (*listing_)[entry].name;
  const std::string_view stem = name.substr(0, name.size() - suffixSize_);
  const uint32_t hash = hash_(stem);
  filter_[FilterBit(hash) / 64] |= uint64_t{1} << (FilterBit(hash) % 64);
  Slot& slot = slots_[Probe(stem, hash)];
  const auto bit = uint32_t{1} << row;
  const uint32_t looked = slot.tag & kLookedBits;
  // A free slot is told by its row bits, not the whole tag, since the hash part of a taken one can
  // be zero.
  if (looked == 0) {
    slot.tag = hash << kHashShift | bit | (counts ? bit << kCountedShift : 0);
    slot.ref = entry;
    return;
  }
  if ((looked & bit) != 0) return;
  if (std::has_single_bit(looked)) {
    // A second row: the stem's entries move to a group of their own.
    Group group{kNoEntry, kNoEntry, kNoEntry};
    group[static_cast<size_t>(std::countr_zero(looked))] = slot.ref;
    groups_.push_back(group);
    slot.ref = static_cast<uint32_t>(groups_.size() - 1);
  }
  groups_[slot.ref][row] = entry;
  slot.tag |= bit | (counts ? bit << kCountedShift : 0);
}

}  // namespace strings

#include "report/companion_index.h"

#include <cstring>

#include "report/platform.h"

namespace strings {

NameHash::NameHash(uint64_t seed)
    : key0_(hash_internal::Mix(seed ^ 0x9E3779B97F4A7C15u, 0xBF58476D1CE4E5B9u) | 1),
      key1_(hash_internal::Mix(seed ^ 0x94D049BB133111EBu, 0x2545F4914F6CDD1Du) | 1) {}

uint64_t ProcessHashSeed() {
  static const uint64_t seed = RandomSeed();
  return seed;
}

void CompanionIndex::Reset(size_t maxStems) {
  size_t size = 16;
  while (size < 2 * maxStems) size *= 2;
  slots_.assign(size, Slot{});
  entries_.clear();
  entries_.resize(size, {kNoEntry, kNoEntry, kNoEntry});
  stems_.clear();
  filter_.assign(size * kFilterBitsPerSlot / 64, 0);
}

void CompanionIndex::Add(std::string_view stem, size_t row, bool counts, uint32_t entry) {
  const uint32_t hash = hash_(stem);
  filter_[FilterBit(hash) / 64] |= uint64_t{1} << (FilterBit(hash) % 64);
  const size_t at = Probe(stem, hash);
  Slot& slot = slots_[at];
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
  entries_[at][row] = entry;
}

}  // namespace strings

#include "report/companion_index.h"

#include <cstring>

#include "report/platform.h"

namespace strings {

namespace {

constexpr uint64_t kOnes = 0x0101010101010101u;

// The eight bytes of w with 'A'..'Z' lowered, all at once.
inline uint64_t LowerAscii8(uint64_t w) {
  const uint64_t low7 = w & (0x7F * kOnes);
  const uint64_t atLeastA = low7 + (0x80 - 'A') * kOnes;
  const uint64_t aboveZ = low7 + (0x80 - 'Z' - 1) * kOnes;
  const uint64_t upper = (atLeastA ^ aboveZ) & ~w & (0x80 * kOnes);
  return w | (upper >> 2);
}

inline uint64_t Load8(const char* p, size_t n) {
  uint64_t w = 0;
  std::memcpy(&w, p, n);
  return w;
}

// The high and low halves of a * b, folded: a cheap, well-mixing step.
inline uint64_t Mix(uint64_t a, uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

inline bool EqualsIgnoringCase(std::string_view lowered, std::string_view name) {
  if (lowered.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (lowered[i] != ((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c)) return false;
  }
  return true;
}

}  // namespace

NameHash::NameHash(uint64_t seed)
    : key0_(Mix(seed ^ 0x9E3779B97F4A7C15u, 0xBF58476D1CE4E5B9u) | 1),
      key1_(Mix(seed ^ 0x94D049BB133111EBu, 0x2545F4914F6CDD1Du) | 1) {}

uint32_t NameHash::operator()(std::string_view name) const {
  uint64_t h = key0_ ^ name.size();
  const char* p = name.data();
  size_t left = name.size();
  for (; left >= 8; left -= 8, p += 8) h = Mix(h ^ LowerAscii8(Load8(p, 8)), key1_);
  if (left > 0) h = Mix(h ^ LowerAscii8(Load8(p, left)), key1_ ^ left);
  h = Mix(h, key0_);
  return static_cast<uint32_t>(h ^ (h >> 32));
}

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

CompanionIndex::Found CompanionIndex::Find(std::string_view stem, uint32_t hash) const {
  if (slots_.empty()) return {};
  if ((filter_[FilterBit(hash) / 64] & (uint64_t{1} << (FilterBit(hash) % 64))) == 0) return {};
  const size_t at = Probe(stem, hash);
  if (slots_[at].looked == 0) return {};
  return {slots_[at].counted, entries_[at].data()};
}

size_t CompanionIndex::Probe(std::string_view stem, uint32_t hash) const {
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

}  // namespace strings

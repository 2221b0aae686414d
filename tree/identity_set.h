// A set of file identities for walks that meet one per folder.
#ifndef STRINGS_TREE_IDENTITY_SET_H_
#define STRINGS_TREE_IDENTITY_SET_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "report/platform.h"

namespace strings {

// Open addressing in one array: an insert costs no allocation of its own
// and touches one or two cache lines, where a node-based set allocates a
// node per identity. An identity of all zero bits is held apart, as the
// array marks free places with it.
class FileIdentitySet {
 public:
  // Adds id; returns whether it was not in the set before.
  bool Insert(const FileIdentity& id) {
    if (id == FileIdentity{}) {
      const bool added = !holdsZero_;
      holdsZero_ = true;
      return added;
    }
    if ((count_ + 1) * 4 > slots_.size() * 3) Grow();
    if (!Place(slots_, id)) return false;
    ++count_;
    return true;
  }

  size_t size() const { return count_ + (holdsZero_ ? 1 : 0); }

 private:
  // Adds id to slots unless it is there. REQUIRES: a free place in slots,
  // whose size is a power of two.
  static bool Place(std::vector<FileIdentity>& slots, const FileIdentity& id) {
    const size_t mask = slots.size() - 1;
    // The hash's high bits, mixed best, pick the place.
    const int shift = 64 - std::countr_zero(slots.size());
    const uint64_t mixed = static_cast<uint64_t>(FileIdentityHash()(id)) * 0x9E3779B97F4A7C15u;
    for (size_t k = static_cast<size_t>(mixed >> shift);; k = (k + 1) & mask) {
      if (slots[k] == id) return false;
      if (slots[k] == FileIdentity{}) {
        slots[k] = id;
        return true;
      }
    }
  }

  void Grow() {
    std::vector<FileIdentity> grown(slots_.empty() ? 64 : 2 * slots_.size());
    for (const FileIdentity& id : slots_) {
      if (!(id == FileIdentity{})) Place(grown, id);
    }
    slots_.swap(grown);
  }

  std::vector<FileIdentity> slots_;
  size_t count_ = 0;  // in slots_
  bool holdsZero_ = false;
};

}  // namespace strings

#endif  // STRINGS_TREE_IDENTITY_SET_H_

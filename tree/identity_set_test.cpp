#include "tree/identity_set.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace strings {
namespace {

// The set against std::set over identities that collide in the ways that
// matter: all-zero, zero in one half, equal files on other volumes, and
// enough of them to grow the array several times.
TEST(FileIdentitySetTest, AddsEachIdentityOnceAcrossGrowth) {
  std::vector<FileIdentity> ids = {{0, 0}, {0, 1}, {1, 0}, {7, 7}, {~0ull, ~0ull}};
  for (uint64_t file = 1; file <= 5000; ++file) {
    ids.push_back({1, file});
    ids.push_back({2, file});        // the same file number on another volume
    ids.push_back({1, file << 32});  // differs only in high bits
  }
  FileIdentitySet set;
  std::set<std::pair<uint64_t, uint64_t>> expected;
  for (int pass = 0; pass < 2; ++pass) {
    for (const FileIdentity& id : ids) {
      const bool added = expected.insert({id.volume, id.file}).second;
      EXPECT_EQ(set.Insert(id), added) << id.volume << ":" << id.file << " pass " << pass;
    }
  }
  EXPECT_EQ(set.size(), expected.size());
}

}  // namespace
}  // namespace strings

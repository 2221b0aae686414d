#include "tree/candidates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace strings {
namespace {

TEST(IsUnusedKindTest, OnlyMipAndSrbEndingsInAnyAsciiCase) {
  const struct {
    const char* name;
    bool kind;
  } cases[] = {
      {"a.mip", true}, {"a.MIP", true}, {"a.Srb", true}, {".mip", true},       {"a.3do", false},
      {"mip", false},  {"a.mi", false}, {"amip", false}, {"a.mip.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsUnusedKind(c.name), c.kind) << c.name;
}

// Few names sort by comparison, many by their first bytes as numbers: both
// give the names' byte order, names sharing their first 8 bytes included,
// and leave out what no lookup can find.
TEST(SortedCandidatesTest, VisibleTexturesInByteOrderAtAnyCount) {
  for (const size_t count : {0u, 3u, 511u, 512u, 3000u}) {
    SCOPED_TRACE(count);
    Listing listing;
    std::vector<std::string> want;
    for (size_t i = 0; i < count; ++i) {
      // Shared prefixes past 8 bytes, bytes above 0x7F, and both endings.
      std::string name = (i % 3 == 0 ? "texture_" : "\xE4x") + std::to_string((i * 7919) % 1000) +
                         (i % 2 == 0 ? ".mip" : ".SRB");
      if (std::ranges::find(want, name) != want.end()) continue;
      listing.Add(name, EntryKind::kRegular, false);
      want.push_back(name);
    }
    listing.Add("hidden.mip", EntryKind::kRegular, true);
    listing.Add("folder.mip", EntryKind::kDirectory, false);
    listing.Add("model.3do", EntryKind::kRegular, false);
    std::ranges::sort(want);
    std::vector<std::string> withoutAnsiForm;
    const NameList sorted = SortedCandidates(listing, withoutAnsiForm);
    std::vector<std::string> got;
    for (size_t i = 0; i < sorted.size(); ++i) got.emplace_back(sorted[i]);
    EXPECT_EQ(got, want);
    EXPECT_TRUE(withoutAnsiForm.empty());
  }
}

}  // namespace
}  // namespace strings

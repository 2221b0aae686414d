#include "report/folder_tree.h"

#include <gtest/gtest.h>

#include <string>

#include "report/test_folder.h"

namespace strings {
namespace {

using testing::TempFolder;

// Folders of equal listings, so that a budget of one byte keeps two of them
// (FolderTree::kLargestListingsKept times the largest).
class FolderTreeKeepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static_assert(FolderTree::kLargestListingsKept == 2);
    for (const char* name : {"a", "b", "c", "d", "a/b", "a/b/c"}) {
      folder_.MakeFolder(name);
      for (int i = 0; i < 20; ++i) folder_.Write(std::string(name) + "/f" + std::to_string(i), "");
    }
    dir_ = Directory::Open(folder_.path());
  }

  // The files a folder listing holds, or -1 when there is none.
  static int Files(const FolderNode* node) {
    if (node == nullptr) return -1;
    int files = 0;
    for (const DirEntry& entry : node->entries()) files += entry.kind == EntryKind::kRegular;
    return files;
  }

  TempFolder folder_;
  Directory dir_;
};

TEST_F(FolderTreeKeepTest, TheLeastRecentlyUsedListingGoesFirst) {
  FolderTree tree(dir_, 1);
  tree.Root();
  const struct {
    const char* path;
    uint64_t newListings;  // listed by this lookup
  } steps[] = {
      {"a", 1}, {"b", 1}, {"a", 0},  // a used after b
      {"c", 1},                      // two kept at most: b goes, not a
      {"a", 0}, {"b", 1},            // c goes
      {"c", 1}, {"C", 0}, {"./c/", 0},
  };
  for (const auto& step : steps) {
    const uint64_t before = tree.listings();
    EXPECT_EQ(Files(tree.Find(step.path)), 20) << step.path;
    EXPECT_EQ(tree.listings() - before, step.newListings) << step.path;
  }
}

TEST_F(FolderTreeKeepTest, TheFoldersOfThePathInUseAreKept) {
  // a, a/b and a/b/c together pass twice the largest listing: the folder
  // found and those on its way stay; the deepest goes first afterwards.
  FolderTree tree(dir_, 1);
  tree.Root();
  const uint64_t generation = tree.generation();
  const FolderNode* found = tree.Find("a/b/c");
  EXPECT_EQ(Files(found), 20);
  EXPECT_EQ(found->path, "a/b/c");
  EXPECT_EQ(tree.generation(), generation);
  EXPECT_EQ(tree.listings(), 4u);
  EXPECT_EQ(Files(tree.Find("d")), 20);  // a/b/c and a/b go, a stays
  EXPECT_GT(tree.generation(), generation);
  EXPECT_EQ(tree.listings(), 5u);
  EXPECT_EQ(Files(tree.Find("a")), 20);
  EXPECT_EQ(tree.listings(), 5u);
  EXPECT_EQ(Files(tree.Find("a/b/c")), 20);
  EXPECT_EQ(tree.listings(), 7u);
}

TEST(FolderTreeLargeListingTest, AFolderPastTheBudgetIsListedOnce) {
  TempFolder folder;
  folder.MakeFolder("sub");
  for (int i = 0; i < 200; ++i)
    folder.Write("sub/" + std::string(100, 'n') + std::to_string(i), "");
  folder.MakeFolder("small");
  const Directory dir = Directory::Open(folder.path());
  FolderTree tree(dir, 1000);
  for (int i = 0; i < 50; ++i) {
    const FolderNode* sub = tree.Find("sub");
    ASSERT_NE(sub, nullptr);
    ASSERT_EQ(sub->entries().size(), 200u);
    ASSERT_EQ(tree.Find(i % 2 == 0 ? "small" : "nosuch") != nullptr, i % 2 == 0);
  }
  EXPECT_EQ(tree.listings(), 3u);  // the root, sub and small, once each
}

}  // namespace
}  // namespace strings

#include "report/directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "report/errors.h"
#include "report/test_folder.h"

namespace strings {
namespace {

using testing::TempFolder;

TEST(WildcardMatchTest, Cases) {
  const struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"abc.3do", "abc.3do", true},
      {"abc.3do", "ABC.3DO", true},
      {"abc.3do", "abc.3dox", false},
      {"abc.3do", "xabc.3do", false},
      {"*.3do", "x.3do", true},
      {"*.3do", ".3do", true},
      {"*.3do", "x.3do.txt", false},
      {"a*c", "ac", true},
      {"a*c", "abbbc", true},
      {"a*c", "abcd", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c",
       "a\xE4"
       "c",
       true},
      {"*", "", true},
      {"?", "", false},
      {"**x", "yyx", true},
      {"*a*b", "xxaxxbxxb", true},
      {"\xE4", "\xC4", false},
      {"*.3do", "a.3do.3do", true},
      {"a*b*c", "aXbXbXc", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

TEST(EndsWithIgnoringAsciiCaseTest, Cases) {
  EXPECT_TRUE(EndsWithIgnoringAsciiCase("x.3DO", ".3do"));
  EXPECT_TRUE(EndsWithIgnoringAsciiCase(".3do", ".3do"));
  EXPECT_FALSE(EndsWithIgnoringAsciiCase("3do", ".3do"));
  EXPECT_FALSE(EndsWithIgnoringAsciiCase("x.\xC4", ".\xE4"));
}

#ifndef _WIN32
// Windows' attributes and reparse points: platform_win32_test.cpp.
TEST(DirectoryListTest, ListsEveryEntryWithItsKindAndWhetherItIsHidden) {
  TempFolder folder;
  folder.Write("file", "x");
  folder.Write(".hidden", "x");
  folder.MakeFolder("folder");
  folder.MakeFolder(".folder");
  folder.MakeFifo("fifo");
  folder.MakeLink("to-file", "file");
  folder.MakeLink("to-folder", "folder");
  folder.MakeLink("dangling", "nowhere");
  const Directory dir = Directory::Open(folder.path());
  ASSERT_TRUE(dir.valid());
  std::vector<std::tuple<std::string, EntryKind, bool>> got;
  for (const DirEntry& e : dir.List()) got.emplace_back(e.name, e.kind, e.hidden);
  std::sort(got.begin(), got.end());
  const std::vector<std::tuple<std::string, EntryKind, bool>> want = {
      {".folder", EntryKind::kDirectory, true}, {".hidden", EntryKind::kRegular, true},
      {"dangling", EntryKind::kOther, false},   {"fifo", EntryKind::kOther, false},
      {"file", EntryKind::kRegular, false},     {"folder", EntryKind::kDirectory, false},
      {"to-file", EntryKind::kRegular, false},  {"to-folder", EntryKind::kOther, false},
  };
  EXPECT_EQ(got, want);
}
#endif

TEST(DirectoryOpenTest, SaysWhyAFolderCannotBeOpened) {
  TempFolder folder;
  folder.Write("file", "x");
  // Windows: ERROR_FILE_NOT_FOUND and ERROR_DIRECTORY.
  const std::string missing = testing::SystemReason("No such file or directory", 2);
  const std::string notFolder = testing::SystemReason("Not a directory", 267);
  std::string whyNot;
  EXPECT_FALSE(Directory::Open(folder / "missing", &whyNot).valid());
  EXPECT_EQ(whyNot, missing);
  EXPECT_FALSE(Directory::Open(folder / "file", &whyNot).valid());
  EXPECT_EQ(whyNot, notFolder);
  EXPECT_EQ(FolderProblem(folder / "missing"), missing);
  EXPECT_EQ(FolderProblem(folder / "file"), notFolder);
  EXPECT_EQ(FolderProblem(folder.path()), "");
}

// The whole file, read in one piece.
std::string_view ReadAll(FileBuffer& buffer, const Directory& dir, const std::string& name) {
  std::string_view whole;
  buffer.ReadWholeFile(dir, name, SIZE_MAX, [&](std::string_view file, size_t available) {
    EXPECT_EQ(available, file.size());
    whole = file;
  });
  return whole;
}

TEST(FileBufferTest, ReadsWholeFilesAndRefusesTheRest) {
  TempFolder folder;
  folder.Write("big", std::string(100000, 'b'));
  folder.Write("small", "small");
  folder.Write("empty", "");
  folder.MakeFolder("folder");
  std::vector<std::string> refused = {"empty", "folder", "missing"};
#ifndef _WIN32
  folder.MakeFifo("fifo");
  refused.push_back("fifo");
#endif
  const Directory dir = Directory::Open(folder.path());
  FileBuffer buffer;
  EXPECT_EQ(ReadAll(buffer, dir, "big"), std::string(100000, 'b'));
  EXPECT_EQ(ReadAll(buffer, dir, "small"), "small");  // a reused buffer holds just the file
  for (const std::string& bad : refused) {
    EXPECT_THROW(ReadAll(buffer, dir, bad), RunFailure) << bad;
  }
}

TEST(FileBufferTest, ReadsInPiecesFrontToBack) {
  TempFolder folder;
  folder.Write("ten", "0123456789");
  const Directory dir = Directory::Open(folder.path());
  FileBuffer buffer;
  std::vector<std::string> seen;
  buffer.ReadWholeFile(dir, "ten", 3, [&](std::string_view file, size_t available) {
    EXPECT_EQ(file.size(), 10u);
    seen.emplace_back(file.substr(0, available));
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"012", "012345", "012345678", "0123456789"}));
}

}  // namespace
}  // namespace strings

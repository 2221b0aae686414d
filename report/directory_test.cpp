#include "report/directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "report/errors.h"
#include "report/run.h"
#include "report/stop_request.h"
#include "report/test_folder.h"

namespace strings {
namespace {

using namespace std::literals;
using testing::Block;
using testing::Names;
using testing::TempFolder;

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
  const std::vector<std::tuple<std::string, EntryKind, bool>> want = {
      {".folder", EntryKind::kDirectory, true}, {".hidden", EntryKind::kRegular, true},
      {"dangling", EntryKind::kOther, false},   {"fifo", EntryKind::kOther, false},
      {"file", EntryKind::kRegular, false},     {"folder", EntryKind::kDirectory, false},
      {"to-file", EntryKind::kRegular, false},  {"to-folder", EntryKind::kOther, false},
  };
  // As the file system gives the entries' types, and as one that gives none
  // (DT_UNKNOWN: some network and older file systems).
  for (const bool withoutTypes : {false, true}) {
    ListWithoutEntryTypesForTesting(withoutTypes);
    EXPECT_EQ(testing::SortedEntries(dir), want) << (withoutTypes ? "without types" : "with types");
  }
  ListWithoutEntryTypesForTesting(false);
}
#endif

// Nothing is mounted below a fresh temporary folder; below the file
// system's root something is (/proc) on Linux; elsewhere the answer is
// always that something may be. The mount table's escapes are read in the
// tree run's test, with a mount point whose path holds a space.
TEST(DirectoryTest, TellsWhetherSomethingMayBeMountedBelow) {
  TempFolder folder;
  folder.MakeFolder("sub");
#ifdef __linux__
  EXPECT_FALSE(Directory::Open(folder.path()).MayHoldMounts());
  EXPECT_TRUE(Directory::Open("/").MayHoldMounts());
#else
  EXPECT_TRUE(Directory::Open(folder.path()).MayHoldMounts());
#endif
}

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

// What InputScanner hands out for file `name` of dir, as Events does; "!" for
// a failure.
std::string ScanFile(InputScanner& input, const Directory& dir, const std::string& name,
                     const std::function<void()>& afterFirstName = {}) {
  std::string events;
  bool first = true;
  try {
    input.ScanFile(
        dir, name,
        [&](std::string_view n) {
          events += "n(" + std::string(n) + ")";
          if (first && afterFirstName) afterFirstName();
          first = false;
        },
        [&](int32_t offset, std::string_view, int32_t) {
          events += "b(" + std::to_string(offset) + ")";
        });
  } catch (const RunFailure&) {
    events += "!";
  }
  return events;
}

std::string ScanBuffer(std::string_view bytes) {
  std::string events;
  try {
    ScanStringBlocks(
        bytes, [&](std::string_view n) { events += "n(" + std::string(n) + ")"; },
        [&](int32_t offset, std::string_view, int32_t) {
          events += "b(" + std::to_string(offset) + ")";
        });
  } catch (const RunFailure&) {
    events += "!";
  }
  return events;
}

TEST(InputScannerTest, ScansRegularFilesAndRefusesTheRest) {
  TempFolder folder;
  folder.Write("blocks", Block(Names({"one", "two"})) + "." + Block(Names({"three"})));
  folder.Write("empty", "");
  folder.MakeFolder("folder");
  std::vector<std::string> refused = {"empty", "folder", "missing"};
#ifndef _WIN32
  folder.MakeFifo("fifo");
  refused.push_back("fifo");
#endif
  const Directory dir = Directory::Open(folder.path());
  InputScanner input(kReadPieceSize);
  EXPECT_EQ(ScanFile(input, dir, "blocks"), "n(one)n(two)b(12)n(three)b(33)");
  for (const std::string& bad : refused) {
    EXPECT_EQ(ScanFile(input, dir, bad), "!") << bad;
  }
  EXPECT_EQ(ScanFile(input, dir, "blocks"), "n(one)n(two)b(12)n(three)b(33)") << "after failures";
}

// Files many times the piece size, with names longer than a piece, headers
// across pieces and tags inside regions that cross pieces (the scanner then
// has the file read again from further back): the same calls as the whole
// buffer, for pieces of every size up to past the file.
TEST(InputScannerTest, SmallPiecesGiveTheWholeBufferCalls) {
  TempFolder folder;
  std::string bytes = "NRT";
  for (int i = 0; i < 20; ++i) {
    bytes += Block(Names({std::string(i * 7, static_cast<char>('a' + i)), "x"}));
    bytes += Block("in\0"s + Block(Names({"nested"})) + '\0');
    bytes.append(i % 5, '.');
  }
  bytes += Block(Names({"cut"}), 50);  // runs past the end
  folder.Write("many", bytes);
  const std::string want = ScanBuffer(bytes);
  ASSERT_TRUE(want.ends_with("n(cut)!"));
  const Directory dir = Directory::Open(folder.path());
  for (size_t pieceSize = 1; pieceSize <= bytes.size() + 1; pieceSize += pieceSize < 40 ? 1 : 97) {
    InputScanner input(pieceSize);
    EXPECT_EQ(ScanFile(input, dir, "many"), want) << "pieces of " << pieceSize;
  }
}

// Asked to stop, a scan stops before the next piece it reads, also in a
// long stretch without names: here at the end of an empty block, with the
// file's one name far behind it. Asked before, it reads nothing.
TEST(InputScannerTest, StopsBeforeTheNextPiece) {
  TempFolder folder;
  const std::string bytes = Block("") + std::string(100000, '.') + Block(Names({"far"}));
  folder.Write("long", bytes);
  const Directory dir = Directory::Open(folder.path());
  for (const bool before : {false, true}) {
    SCOPED_TRACE(before ? "asked before" : "asked at the block's end");
    StopRequest stop;
    if (before) stop.Request();
    InputScanner input(64, stop);
    std::string events;
    EXPECT_THROW(
        input.ScanFile(
            dir, "long", [&](std::string_view n) { events += "n(" + std::string(n) + ")"; },
            [&](int32_t offset, std::string_view, int32_t) {
              events += "b(" + std::to_string(offset) + ")";
              stop.Request();
            }),
        RunStopped);
    EXPECT_EQ(events, before ? "" : "b(12)");
    EXPECT_EQ(input.bytesRead(), before ? 0 : 64);
  }
}

// The file changes after the scan has begun: it is judged against its length
// when it was opened. Growing adds nothing; cut short, it fails after the
// names handed out before; cut and written again as it was, it is read as
// it is when each piece is read.
TEST(InputScannerTest, FileIsJudgedAgainstItsLengthWhenOpened) {
  TempFolder folder;
  const std::string bytes = Block(Names({"first", "second"})) + std::string(2000, '.') +
                            Block(Names({"third", "fourth"}));
  const std::string whole = ScanBuffer(bytes);
  ASSERT_EQ(whole, "n(first)n(second)b(12)n(third)n(fourth)b(2037)");
  const Directory dir = Directory::Open(folder.path());
  InputScanner input(8);

  folder.Write("grows", bytes);
  EXPECT_EQ(ScanFile(input, dir, "grows", [&] { folder.Append("grows", bytes); }), whole);

  folder.Write("shrinks", bytes);
  EXPECT_EQ(ScanFile(input, dir, "shrinks", [&] { folder.Write("shrinks", bytes.substr(0, 24)); }),
            "n(first)!");

  folder.Write("regrows", bytes);
  EXPECT_EQ(ScanFile(input, dir, "regrows",
                     [&] {
                       folder.Write("regrows", "");
                       folder.Write("regrows", bytes);
                     }),
            whole);

  EXPECT_EQ(ScanFile(input, dir, "grows"), ScanBuffer(bytes + bytes)) << "after the changes";
}

// Many files scanned one after the other through one scanner, some failing
// half way: each gets its own calls, whatever the one before left behind.
TEST(InputScannerTest, EachFileStartsAfreshWhateverTheOneBeforeLeft) {
  TempFolder folder;
  std::vector<std::pair<std::string, std::string>> files;  // name, bytes
  for (int i = 0; i < 12; ++i) {
    std::string bytes = std::string(static_cast<size_t>(i) * 5, '.');
    for (int k = 0; k <= i; ++k) bytes += Block(Names({"n" + std::to_string(i), "k"})) + "..";
    if (i % 3 == 2) bytes += Block(Names({"cut"}), 40);  // runs past the end
    files.emplace_back("f" + std::to_string(i), bytes);
    folder.Write(files.back().first, bytes);
  }
  const Directory dir = Directory::Open(folder.path());
  for (const size_t pieceSize : {size_t{3}, size_t{16}, size_t{64}}) {
    InputScanner input(pieceSize);
    for (int round = 0; round < 2; ++round) {
      for (const auto& [name, bytes] : files) {
        EXPECT_EQ(ScanFile(input, dir, name), ScanBuffer(bytes))
            << name << ", pieces of " << pieceSize;
      }
    }
  }
}

}  // namespace
}  // namespace strings

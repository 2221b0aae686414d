#include "tree/folder_source.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "report/errors.h"
#include "report/run.h"
#include "report/test_folder.h"

namespace strings {
namespace {

using testing::Below;
using testing::Block;
using testing::Names;
using testing::RecordingProgress;
using testing::ScopedWorkingDirectory;
using testing::TempFolder;

std::vector<std::string> Paths(const std::vector<TreeFolder>& folders) {
  std::vector<std::string> paths;
  for (const TreeFolder& folder : folders) {
    paths.push_back(folder.path);
    EXPECT_EQ(folder.problem, "") << folder.path;
    EXPECT_TRUE(folder.identity.has_value()) << folder.path;
  }
  return paths;
}

// One folder, however it is spelled or reached, is found once: under the
// first of its paths in byte order.
TEST(FindFoldersTest, EachFolderOnceUnderItsFirstPath) {
  TempFolder root;
  root.MakeFolder("a");
  root.Write("a/m.3do", Block(Names({"x"})));
  root.MakeFolder("a/b");
  root.Write("a/b/m.3do", Block(Names({"x"})));
  root.MakeFolder("c");
  root.MakeFolder("c/d");
  root.Write("c/d/m.3do", Block(Names({"x"})));
#ifndef _WIN32
  root.MakeLink("link", "a");
#endif
  const std::string sep(1, kPathSeparator);
  struct Case {
    std::vector<std::string> given;
    bool recursive;
    std::vector<std::string> found;
  };
  std::vector<Case> cases = {
      {{"a", "a/", "./a", "a/../a"}, false, {"./a"}},
      {{"a/b/", "a", "a/b"}, false, {"a", "a/b"}},
      {{"a", "a/b"}, true, {"a", "a/b"}},
      {{"a", "."}, true, {"a", "a" + sep + "b", "c" + sep + "d"}},
      // Typed with '/' alone, a folder's paths keep it.
      {{"a", "./a", "a/b/.."}, true, {"./a", "./a/b"}},
#ifdef _WIN32
      {{"a", "A"}, false, {"A"}},
#else
      // A link given as a folder is followed, but it is its target's spelling
      // that comes first here.
      {{"link", "a"}, true, {"a", "a/b"}},
      {{"link"}, true, {"link", "link/b"}},
#endif
  };
  const ScopedWorkingDirectory in(root.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given.front() + (c.recursive ? " -r" : ""));
    EXPECT_EQ(Paths(FindFoldersForTesting(c.given, c.recursive)), c.found);
  }
}

// root/tree/sub and root/outside, each with a model, and the walk of tree:
// the folders of the tests that put outside where sub was.
std::vector<TreeFolder> WalkTreeBesideOutside(const TempFolder& root) {
  root.MakeFolder("tree");
  root.MakeFolder("tree/sub");
  root.Write("tree/sub/m.3do", Block(Names({"x"})));
  root.MakeFolder("outside");
  root.Write("outside/m.3do", Block(Names({"x"})));
  return FindFoldersForTesting({root / "tree"}, true);
}

// A folder that another folder or a link takes the place of between the walk
// and its run is not run: nothing is written in what took its place.
TEST(FindFoldersTest, FolderSwappedAfterTheWalkIsNotRun) {
  TempFolder root;
  std::vector<TreeFolder> found = WalkTreeBesideOutside(root);
  ASSERT_EQ(found.size(), 1u);
  // Let go after the walk (Windows would not let a held folder move): its
  // run opens it again by its path.
  const TreeFolder sub{found.front().path, "", found.front().identity, nullptr, nullptr};
  found.clear();
  ASSERT_EQ(sub.path, root / "tree" + kPathSeparator + "sub");
  ASSERT_TRUE(sub.identity.has_value());

  const auto runFails = [&](const char* what) {
    SCOPED_TRACE(what);
    RecordingProgress progress;
    try {
      RunReport(progress, sub.path, *sub.identity, {});
      ADD_FAILURE() << "no FolderNotOpened";
    } catch (const FolderNotOpened& e) {
      EXPECT_EQ(std::string(e.what()),
                "cannot open folder " + sub.path + ": replaced since it was found");
    }
    EXPECT_EQ(progress.listed, -1);
    EXPECT_FALSE(root.Exists("outside/strings.txt"));
  };
  std::filesystem::rename(root / "tree/sub", root / "moved");
  std::filesystem::rename(root / "outside", root / "tree/sub");
  runFails("another folder");
  std::filesystem::rename(root / "tree/sub", root / "outside");
#ifndef _WIN32
  root.MakeLink("tree/sub", "../outside");
  runFails("a link to another folder");
  root.Remove("tree/sub");
#endif
  // Back in its place, the folder that was found is run.
  std::filesystem::rename(root / "moved", root / "tree/sub");
  RecordingProgress progress;
  RunReport(progress, sub.path, *sub.identity, {});
  EXPECT_EQ(progress.listed, 1);
  EXPECT_TRUE(root.Exists("tree/sub/strings.txt"));
}

// A folder whose subtree waits for its turn ("a" is handed out, then "a.x",
// then what "a" holds) and that another folder takes the place of meanwhile
// is not gone into: nothing of what took its place is walked.
TEST(FindFoldersTest, FolderSwappedBeforeTheWalkGoesDownIsNotEntered) {
  TempFolder root;
  for (const char* folder : {"t", "t/a", "t/a/b", "t/a.x", "other", "other/b"}) {
    root.MakeFolder(folder);
    if (std::string_view(folder) != "t") root.Write(std::string(folder) + "/m.3do", "");
  }
  const std::string tree = root / "t";
  bool swapped = false;
  std::error_code failed;
  FolderSource source({tree}, true, [&](const std::string& path) {
    if (path != JoinPath(tree, "a.x") || swapped) return;
    swapped = true;
    std::filesystem::rename(root / "t/a", root / "moved", failed);
    if (!failed) std::filesystem::rename(root / "other", root / "t/a", failed);
  });
  std::vector<std::string> found;
  // Each folder is let go as soon as it is handed out.
  while (std::optional<TreeFolder> folder = source.Next()) found.push_back(folder->path);
  ASSERT_TRUE(swapped);
#ifdef _WIN32
  // Windows moves no folder that is held open, as "a" is while the walk
  // goes on to the next folder: nothing took its place.
  if (failed) {
    EXPECT_EQ(found, (std::vector<std::string>{JoinPath(tree, "a"), JoinPath(tree, "a.x"),
                                               Below(tree, "a/b")}));
    return;
  }
#endif
  ASSERT_FALSE(failed) << failed.message();
  EXPECT_EQ(found, (std::vector<std::string>{JoinPath(tree, "a"), JoinPath(tree, "a.x")}));
}

// Folders come in path byte order, not in the order of a walk that takes
// each folder's subfolders sorted by name: names with bytes below the
// separator ("a.x", "a-y", "a b") lie between "a" and what "a" holds. With
// entry types or without them (DT_UNKNOWN: each kind found out by itself).
TEST(FindFoldersTest, PathByteOrderWithBytesBelowTheSeparator) {
  TempFolder root;
  const std::vector<std::string> folders = {"a",     "a/b", "a/b/c", "a.x", "a.x/d", "a-y",
                                            "a-y/e", "a b", "a/b.q", "a0",  "-z",    "z",
                                            "z/a.b", "z/a", "z/a/b", "q",   "q/a"};
  for (const std::string& folder : folders) root.MakeFolder(folder);
  // q holds no input file itself; its subfolder does.
  for (const std::string& folder : folders) {
    if (folder != "q") root.Write(folder + "/m.3do", Block(Names({"x"})));
  }
  root.Write("m.3do", Block(Names({"x"})));
  const ScopedWorkingDirectory in(root.path());
  std::vector<std::string> givens = {".", root.path()};
#ifdef _WIN32
  // Typed with '/' alone, the paths keep it, and sort by it: "a0" after "a/b".
  std::string slashes = root.path();
  std::ranges::replace(slashes, '\\', '/');
  givens.push_back(slashes);
#endif
  for (const std::string& given : givens) {
    std::vector<std::string> expected = {given};
    for (const std::string& folder : folders) {
      if (folder == "q") continue;
      expected.push_back(Below(given, folder));
    }
    std::ranges::sort(expected);
#ifndef _WIN32
    for (const bool withoutTypes : {false, true}) {
      SCOPED_TRACE(withoutTypes ? "without entry types" : "with entry types");
      ListWithoutEntryTypesForTesting(withoutTypes);
      EXPECT_EQ(Paths(FindFoldersForTesting({given}, true)), expected) << given;
    }
    ListWithoutEntryTypesForTesting(false);
#else
    EXPECT_EQ(Paths(FindFoldersForTesting({given}, true)), expected) << given;
#endif
  }
}

// A folder is handed out open, with its listing: its run works in the folder
// that was found, whatever takes its name meanwhile.
TEST(FindFoldersTest, FolderRunsThroughTheHandleTheWalkOpened) {
  TempFolder root;
  std::vector<TreeFolder> found = WalkTreeBesideOutside(root);
  ASSERT_EQ(found.size(), 1u);
  TreeFolder& sub = found.front();
  ASSERT_NE(sub.handle, nullptr);
  ASSERT_NE(sub.listing, nullptr);
  // Where the walked folder is afterwards, and the other folder.
#ifdef _WIN32
  // Windows moves no folder that is held open: its path keeps leading to it.
  std::error_code refused;
  std::filesystem::rename(root / "tree/sub", root / "moved", refused);
  EXPECT_TRUE(refused) << "the folder the walk holds was moved";
  const std::string walked = "tree/sub", other = "outside";
#else
  std::filesystem::rename(root / "tree/sub", root / "moved");
  std::filesystem::rename(root / "outside", root / "tree/sub");
  const std::string walked = "moved", other = "tree/sub";
#endif
  RecordingProgress progress;
  RunReport(progress, *sub.handle, sub.path, std::move(sub.listing), {});
  EXPECT_EQ(progress.listed, 1);
  EXPECT_TRUE(root.Exists(walked + "/strings.txt"));
  EXPECT_FALSE(root.Exists(other + "/strings.txt"));
}

// What the walk hands out of a folder: its path, problem and listed names.
std::string Described(const TreeFolder& folder) {
  std::string text = folder.path + " [" + folder.problem + "]";
  if (folder.listing) {
    std::vector<std::string> names;
    for (const DirEntry& entry : *folder.listing) names.emplace_back(entry.name);
    std::ranges::sort(names);
    for (const std::string& name : names) text += " " + name;
  }
  return text;
}

// A subfolder that holds more than a listing takes is handed out with its
// problem, as one that cannot be read; the walk goes on past it.
TEST(FindFoldersTest, AFolderPastWhatAListingTakesIsHandedOutWithItsProblem) {
  TempFolder root;
  for (const std::string folder : {"a", "big", "c"}) {
    root.MakeFolder(folder);
    root.Write(folder + "/m.3do", Block(Names({"x"})));
  }
  for (int i = 0; i < 4; ++i) root.Write("big/f" + std::to_string(i), "");
  struct Limited {
    Limited() { LimitListingsForTesting(4, Listing::kMaxNameBytes); }
    ~Limited() { LimitListingsForTesting(Listing::kMaxEntries, Listing::kMaxNameBytes); }
  };
  std::vector<std::string> found;
  {
    const Limited limited;
    for (const TreeFolder& folder : FindFoldersForTesting({root.path()}, true))
      found.push_back(Described(folder));
  }
  const std::string big = Below(root.path(), "big");
  EXPECT_EQ(found, (std::vector<std::string>{
                       Below(root.path(), "a") + " [] m.3do",
                       big + " [" + big + ": " + std::string(kListingTooLarge) + "]",
                       Below(root.path(), "c") + " [] m.3do",
                   }));
}

// A tree cut into parts: the parts, walked one after the other, hand out
// what the whole walk hands out, with the same problems and listings; each
// part walks on its own, as the threads that take them do.
TEST(FindFoldersTest, PartsHandOutWhatTheWholeWalkDoes) {
  TempFolder root;
  // Names around the separator's byte, a folder without input files, one
  // that cannot be listed, a hidden one, and input files in the root.
  const std::vector<std::string> mixed = {"a",   "a/b", "a/b/c", "a.x",   "a.x/d", "a-y", "a-y/e",
                                          "a b", "a0",  "-z",    "z",     "z/a.b", "z/a", "z/a/b",
                                          "q",   "q/a", "k",     ".hide", "w",     "w/v"};
  root.MakeFolder("mixed");
  for (const std::string& folder : mixed) {
    root.MakeFolder("mixed/" + folder);
    if (folder != "q") root.Write("mixed/" + folder + "/m.3do", Block(Names({"x"})));
  }
  root.Write("mixed/m.3do", Block(Names({"x"})));
  // DIR/models/...: the parts are cut below the folder of one subfolder.
  root.MakeFolder("chain");
  root.MakeFolder("chain/models");
  for (int i = 0; i < 30; ++i) {
    const std::string folder = "chain/models/f" + std::to_string(i);
    root.MakeFolder(folder);
    root.Write(folder + "/m.3do", Block(Names({"x"})));
    if (i % 7 == 0) {
      root.MakeFolder(folder + "/sub");
      root.Write(folder + "/sub/m.3do", Block(Names({"y"})));
    }
  }
  root.Write("chain/models/m.3do", Block(Names({"x"})));
  // More subfolders than one folder gives parts: runs of several.
  root.MakeFolder("wide");
  for (int i = 0; i < 1100; ++i) {
    const std::string folder = "wide/" + std::to_string(i);
    root.MakeFolder(folder);
    if (i % 2 == 0) root.Write(folder + "/m.3do", Block(Names({"x"})));
  }
#ifndef _WIN32
  ::chmod((root / "mixed/k").c_str(), 0300);
#endif
  const auto wholeAndParts = [](const std::string& given, size_t wanted, size_t* partCount) {
    std::vector<std::string> whole;
    for (const TreeFolder& folder : FindFoldersForTesting({given}, true))
      whole.push_back(Described(folder));
    std::vector<std::string> fromParts;
    const std::vector<std::unique_ptr<FolderSource>> parts = FolderSource::Parts(given, wanted);
    *partCount = parts.size();
    for (const std::unique_ptr<FolderSource>& part : parts) {
      while (std::optional<TreeFolder> folder = part->Next()) {
        fromParts.push_back(Described(*folder));
      }
    }
    return std::pair(whole, fromParts);
  };
  struct Case {
    std::string given;
    size_t minParts;
  };
  std::vector<Case> cases = {{root / "mixed", 8}, {root / "chain", 31}, {root / "wide", 550}};
#ifdef _WIN32
  // No promise that nothing is mounted below a folder: never cut, one part.
  for (Case& c : cases) c.minParts = 1;
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    size_t partCount = 0;
    const auto [whole, fromParts] = wholeAndParts(c.given, 2, &partCount);
    ASSERT_GT(whole.size(), 10u);
    EXPECT_GE(partCount, c.minParts);
    EXPECT_EQ(fromParts, whole);
  }
  {
    // "." takes its place among the paths below it.
    const ScopedWorkingDirectory in(root / "mixed");
    size_t partCount = 0;
    const auto [whole, fromParts] = wholeAndParts(".", 2, &partCount);
#ifndef _WIN32
    EXPECT_GE(partCount, 8u);
#endif
    EXPECT_EQ(fromParts, whole);
  }
  // Fewer subfolders than wanted: not cut, one part that walks the whole,
  // and lists the root only once.
  size_t partCount = 0;
  const auto [whole, fromParts] = wholeAndParts(root / "mixed", 100, &partCount);
  EXPECT_EQ(partCount, 1u);
  EXPECT_EQ(fromParts, whole);
#ifndef _WIN32
  ::chmod((root / "mixed/k").c_str(), 0700);
#endif
}

}  // namespace
}  // namespace strings

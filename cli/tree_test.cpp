#include "cli/tree.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif
#ifdef __linux__
#include <sys/mount.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/tree_run.h"
#include "report/errors.h"
#include "report/run.h"
#include "report/stop_request.h"
#include "report/test_folder.h"

namespace strings {
namespace {

using testing::Block;
using testing::Names;
using testing::RecordingProgress;
using testing::ScopedWorkingDirectory;
using testing::TempFolder;

// relative ("x/y") below folder as the walk spells it: one component at a time.
std::string Below(const std::string& folder, const std::string& relative) {
  std::string path = folder;
  for (size_t at = 0; at <= relative.size();) {
    const size_t end = std::min(relative.find('/', at), relative.size());
    path = JoinPath(path, relative.substr(at, end - at));
    at = end + 1;
  }
  return path;
}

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
    EXPECT_EQ(Paths(FindFolders(c.given, c.recursive)), c.found);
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
  return FindFolders({root / "tree"}, true);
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
      EXPECT_EQ(Paths(FindFolders({given}, true)), expected) << given;
    }
    ListWithoutEntryTypesForTesting(false);
#else
    EXPECT_EQ(Paths(FindFolders({given}, true)), expected) << given;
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
    for (const TreeFolder& folder : FindFolders({root.path()}, true))
      found.push_back(Described(folder));
  }
  const std::string big = Below(root.path(), "big");
  EXPECT_EQ(found, (std::vector<std::string>{
                       Below(root.path(), "a") + " [] m.3do",
                       big + " [" + big + ": " + std::string(kListingTooLarge) + "]",
                       Below(root.path(), "c") + " [] m.3do",
                   }));
}

// Subfolders opened and listed ahead of the walk, any number at a time, done
// in time or too late, give the folders and problems the walk alone finds.
TEST(FindFoldersTest, LookaheadsFindWhatTheWalkFinds) {
  TempFolder root;
  root.MakeFolder("t");
  for (char c = 'a'; c <= 'p'; ++c) {
    const std::string folder = std::string("t/") + c;
    root.MakeFolder(folder);
    if (c % 3 != 0) root.Write(folder + "/m.3do", Block(Names({"x"})));
    if (c % 4 == 0) {
      root.MakeFolder(folder + "/sub");
      root.Write(folder + "/sub/n.3do", Block(Names({"y"})));
    }
  }
  root.MakeFolder("t/b.x");
  root.Write("t/b.x/m.3do", Block(Names({"x"})));
  root.MakeFolder("t/.hidden");
  root.Write("t/.hidden/m.3do", Block(Names({"x"})));
#ifndef _WIN32
  // Opened without reading: its listing fails, unless for root.
  ::chmod((root / "t/k").c_str(), 0300);
#endif
  std::vector<std::string> want;
  for (const TreeFolder& folder : FindFolders({root / "t"}, true))
    want.push_back(Described(folder));
  ASSERT_GT(want.size(), 15u);
  for (const int perStep : {1, 3, 8}) {
    for (const bool late : {false, true}) {
      SCOPED_TRACE(std::to_string(perStep) + (late ? " late" : " in time"));
      FolderSource source({root / "t"}, true);
      std::vector<FolderSource::Lookahead> running;
      std::vector<std::string> found;
      int taken = 0;
      while (std::optional<TreeFolder> folder = source.Next()) {
        found.push_back(Described(*folder));
        // Late ones are done only after the walk's next step.
        for (FolderSource::Lookahead& lookahead : running) {
          lookahead.Run();
          source.Finish(lookahead);
        }
        running.clear();
        for (int k = 0; k < perStep; ++k) {
          std::optional<FolderSource::Lookahead> lookahead = source.TakeLookahead();
          if (!lookahead) break;
          ++taken;
          if (late) {
            running.push_back(std::move(*lookahead));
          } else {
            lookahead->Run();
            source.Finish(*lookahead);
          }
        }
      }
      EXPECT_EQ(found, want);
      EXPECT_GT(taken, 5);
    }
  }
#ifndef _WIN32
  ::chmod((root / "t/k").c_str(), 0700);
#endif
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
    for (const TreeFolder& folder : FindFolders({given}, true)) whole.push_back(Described(folder));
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

// Everything written to file, a temporary file, from its start.
std::string ReadAll(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
    text.append(buffer, got);
  }
  return text;
}

// What RunTree prints on standard output for a read-only run of folder at
// -j jobs, and its exit status.
std::pair<std::string, int> ReadOnlyRun(const std::string& folder, int jobs) {
  CliOptions options;
  options.folders = {folder};
  options.recursive = true;
  options.jobs = jobs;
  options.noReport = true;
  TreeRunSeams seams;
  seams.out = std::tmpfile();
  seams.err = std::tmpfile();
  const int status = RunTree(options, seams);
  std::string out = ReadAll(seams.out);
  std::fclose(seams.out);
  std::fclose(seams.err);
  return {out, status};
}

// A tree cut into parts of which one holds nearly every folder: the workers
// that run out of parts join it, and the output is the same at every -j,
// whether the tree is cut or walked whole.
TEST(TreeRunTest, PartsThatEndEarlyLeaveTheirWorkersToTheOthers) {
  TempFolder root;
  root.MakeFolder("t");
  for (const std::string small : {"a", "b", "c", "d", "e"}) {
    root.MakeFolder("t/" + small);
    root.Write("t/" + small + "/m.3do", Block(Names({"x", small})));
  }
  root.MakeFolder("t/models");
  for (int i = 0; i < 300; ++i) {
    const std::string folder = "t/models/" + std::to_string(i);
    root.MakeFolder(folder);
    root.Write(folder + "/m.3do", Block(Names({"x", std::to_string(i)})));
    if (i % 3 == 0) root.Write(folder + "/x.mip", "");
  }
  const auto [once, status] = ReadOnlyRun(root / "t", 1);
  EXPECT_EQ(status, 0);
  EXPECT_NE(once.find("305 folders"), std::string::npos) << once;
  for (const int jobs : {2, 3, 5}) EXPECT_EQ(ReadOnlyRun(root / "t", jobs).first, once) << jobs;
}

// A folder mounted a second time below the tree is met under two paths: it
// is run once, under the first, at every -j. (Cut into parts that know
// nothing of each other, the tree would report it twice: it is walked
// whole instead.) The mount point's path holds a space, which the mount
// table writes escaped.
TEST(TreeRunTest, FolderMountedTwiceBelowTheTreeRunsOnce) {
#ifndef __linux__
  GTEST_SKIP() << "a bind mount is made on Linux only";
#else
  TempFolder root;
  root.MakeFolder("t");
  root.MakeFolder("t/with space");
  for (int i = 0; i < 10; ++i) {
    const std::string folder = "t/s" + std::to_string(i);
    root.MakeFolder(folder);
    root.Write(folder + "/m.3do", Block(Names({"x"})));
  }
  root.MakeFolder("t/with space/m");
  const std::string mountPoint = root / "t/with space/m";
  if (::mount((root / "t/s3").c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "no bind mount here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{mountPoint};
  EXPECT_TRUE(Directory::Open(root / "t").MayHoldMounts());
  EXPECT_EQ(FolderSource::Parts(root / "t", 2).size(), 1u) << "a tree with a mount, cut";
  const auto [once, status] = ReadOnlyRun(root / "t", 1);
  EXPECT_EQ(status, 0);
  EXPECT_NE(once.find("checked " + Below(root / "t", "s3") + ":"), std::string::npos) << once;
  EXPECT_EQ(once.find(mountPoint), std::string::npos) << once;
  EXPECT_NE(once.find("10 folders"), std::string::npos) << once;
  for (const int jobs : {2, 4}) EXPECT_EQ(ReadOnlyRun(root / "t", jobs).first, once) << jobs;
#endif
}

// Workers start on the first folder found while the walk goes on: the walk
// is held before its last folder until the first folder's run has started,
// or the first folder's run until the walk has reached the last folder. The
// output is in path order all the same, and the same at every -j.
TEST(TreeRunTest, WalkGoesOnWhileFoldersRun) {
  TempFolder root;
  const std::vector<std::string> folders = {"a", "a.x", "a/b", "b", "b/c", "c"};
  for (const std::string& folder : folders) {
    root.MakeFolder(folder);
    root.Write(folder + "/m.3do", Block(Names({"x", folder})));
  }
  enum class Hold { kNothing, kWalk, kFirstFolder };
  const auto run = [&](int jobs, Hold hold) {
    CliOptions options;
    options.folders = {root.path()};
    options.recursive = true;
    options.jobs = jobs;
    options.noReport = true;
    std::mutex mutex;
    std::condition_variable changed;
    bool firstStarted = false;
    bool lastReached = false;
    bool timedOut = false;
    const auto waitFor = [&](std::unique_lock<std::mutex>& lock, const bool& flag) {
      timedOut |= !changed.wait_for(lock, std::chrono::seconds(20), [&] { return flag; });
    };
    TreeRunSeams seams;
    seams.out = std::tmpfile();
    seams.err = std::tmpfile();
    seams.onEnter = [&](const std::string& path) {
      if (path != JoinPath(root.path(), "c")) return;
      std::unique_lock lock(mutex);
      lastReached = true;
      changed.notify_all();
      if (hold == Hold::kWalk) waitFor(lock, firstStarted);
    };
    seams.onFolderStart = [&](const std::string& path) {
      if (path != JoinPath(root.path(), "a")) return;
      std::unique_lock lock(mutex);
      firstStarted = true;
      changed.notify_all();
      if (hold == Hold::kFirstFolder) waitFor(lock, lastReached);
    };
    const int status = RunTree(options, seams);
    EXPECT_FALSE(timedOut) << "the walk and the first folder's run did not overlap, -j " << jobs;
    std::string out = ReadAll(seams.out);
    std::fclose(seams.out);
    std::fclose(seams.err);
    EXPECT_EQ(status, 0);
    return out;
  };
  std::string expected;
  std::vector<std::string> sorted = folders;
  std::ranges::sort(sorted);
  for (const std::string& folder : sorted) {
    expected +=
        "checked " + Below(root.path(), folder) + ": 1 input file, 2 names reported, 0 failed\n";
  }
  expected += "6 folders, 6 input files, 12 names, 12 without companions, 0 failed\n";
  EXPECT_EQ(run(1, Hold::kNothing), expected);
  EXPECT_EQ(run(1, Hold::kWalk), expected);
  EXPECT_EQ(run(2, Hold::kWalk), expected);
  EXPECT_EQ(run(2, Hold::kFirstFolder), expected);
  EXPECT_EQ(run(4, Hold::kFirstFolder), expected);
}

// A run stopped at a chosen point, on the walk (before it opens a folder)
// or before a folder runs, at any -j: RunTree returns kExitStopped, prints
// nothing that closes a run, and each report is whole or absent, with a
// line for each that is there and no temporary file left.
TEST(TreeRunTest, StoppedRunLeavesReportsWholeOrAbsent) {
  TempFolder root;
  std::vector<std::string> folders;
  for (int i = 0; i < 12; ++i) {
    folders.push_back("f" + std::to_string(10 + i));
    root.MakeFolder(folders.back());
    root.Write(folders.back() + "/m.3do", Block(Names({"x", folders.back()})));
  }
  const std::string whole = "\r\n***m.3do***\r\nx===> No matching files found!\r\n";
  for (const bool onWalk : {false, true}) {
    for (const int jobs : {1, 2, 4}) {
      for (const std::string& at : {folders[0], folders[5], folders[11]}) {
        SCOPED_TRACE((onWalk ? "walk stopped before " : "stopped before the run of ") + at +
                     ", -j " + std::to_string(jobs));
        CliOptions options;
        options.folders = {root.path()};
        options.recursive = true;
        options.jobs = jobs;
        StopRequest stop;
        TreeRunSeams seams;
        seams.out = std::tmpfile();
        seams.err = std::tmpfile();
        const auto stopAt = [&](const std::string& path) {
          if (path == JoinPath(root.path(), at)) stop.Request();
        };
        if (onWalk) {
          seams.onEnter = stopAt;
        } else {
          seams.onFolderStart = stopAt;
        }
        EXPECT_EQ(RunTree(options, seams, &stop), kExitStopped);
        const std::string out = ReadAll(seams.out);
        std::fclose(seams.out);
        std::fclose(seams.err);
        EXPECT_EQ(out.find("folders,"), std::string::npos) << "totals printed: " << out;
        for (const std::string& folder : folders) {
          const bool told =
              out.find("wrote " + Below(root.path(), folder + "/strings.txt")) != std::string::npos;
          EXPECT_EQ(root.Exists(folder + "/strings.txt"), told) << folder;
          if (told) {
            EXPECT_TRUE(root.Read(folder + "/strings.txt").starts_with(whole)) << folder;
            root.Remove(folder + "/strings.txt");
          }
          EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root / folder),
                                  std::filesystem::directory_iterator()),
                    1)
              << folder << ": a temporary file is left";
        }
        // Alone, a worker runs nothing past the stop.
        if (at == folders[0] && jobs == 1) {
          EXPECT_EQ(out, "") << "a folder ran after the stop";
        }
      }
    }
  }
}

}  // namespace
}  // namespace strings

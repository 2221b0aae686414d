#include "cli/tree_run.h"

#include <gtest/gtest.h>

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

#include "report/errors.h"
#include "report/run.h"
#include "report/stop_request.h"
#include "report/test_folder.h"
#include "tree/folder_source.h"

namespace strings {
namespace {

using testing::Below;
using testing::Block;
using testing::Names;
using testing::TempFolder;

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

// One folder, however it is spelled or reached, is found once: under the
// first of its paths in byte order.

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

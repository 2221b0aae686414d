#include "cli/tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "report/errors.h"
#include "report/run.h"
#include "report/test_folder.h"

namespace strings {
namespace {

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
      {{"a", "./a", "a/b/.."}, true, {"./a", "./a" + sep + "b"}},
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

// A folder that another folder or a link takes the place of between the walk
// and its run is not run: nothing is written in what took its place.
TEST(FindFoldersTest, FolderSwappedAfterTheWalkIsNotRun) {
  TempFolder root;
  root.MakeFolder("tree");
  root.MakeFolder("tree/sub");
  root.Write("tree/sub/m.3do", Block(Names({"x"})));
  root.MakeFolder("outside");
  root.Write("outside/m.3do", Block(Names({"x"})));
  const std::vector<TreeFolder> found = FindFolders({root / "tree"}, true);
  ASSERT_EQ(found.size(), 1u);
  const TreeFolder& sub = found.front();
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

}  // namespace
}  // namespace strings

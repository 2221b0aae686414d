#include "tree/unused.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "report/platform.h"
#include "report/run.h"
#include "report/test_folder.h"

namespace strings {
namespace {

using testing::TempFolder;

// Records what VisitUnused hands out, as paths.
class Recorder final : public UnusedVisitor {
 public:
  void Unused(const UnusedCandidates& of, std::string_view name) override {
    unused.push_back(of.candidateFolder + std::string(name));
  }
  void Withheld(const UnusedCandidates& of, long long files, const std::string& why) override {
    withheld.push_back(of.candidateFolder + " " + std::to_string(files) + " " + why);
  }
  std::vector<std::string> unused;
  std::vector<std::string> withheld;
};

// The result of the folder at path, with candidates names.
FolderResult ResultOf(const std::string& path, const std::vector<std::string>& names) {
  FolderResult result;
  const Directory folder = Directory::Open(path);
  result.identity = folder.Identity();
  result.unused = std::make_unique<UnusedCandidates>();
  result.unused->candidateFolder = JoinPath(path, "");
  for (const std::string& name : names) result.unused->candidates.Add(name);
  return result;
}

// Found files are matched by their folder's identity, not its spelling; a
// folder whose model failed withholds its files and those of the folders
// below it, however they were named; other folders are listed.
TEST(VisitUnusedTest, MatchesByIdentityAndWithholdsBelowAFailedFolder) {
  TempFolder root;
  root.MakeFolder("a");
  root.MakeFolder("a/sub");
  root.MakeFolder("b");
  const std::string folderA = JoinPath(root / "a", "");
  const std::string folderSub = JoinPath(root / "a", "sub") + kPathSeparator;
  const std::string folderB = JoinPath(root / "b", "");
  for (const bool aFailed : {false, true}) {
    SCOPED_TRACE(aFailed);
    std::deque<FolderResult> results;
    results.push_back(ResultOf(root / "a", {"own.mip"}));
    if (aFailed) results.back().withheld = "a.3do failed";
    // a's model found sub/tex.mip: a key of the folder's identity and the name.
    const std::optional<FileIdentity> sub = Directory::Open(root / "a/sub").Identity();
    results.back().unused->found.push_back({*sub, "tex.mip"});
    results.back().unused->candidates.Drop(0);  // own.mip: found by a's own lookups
    // The subfolder, given under another spelling.
    results.push_back(ResultOf(root / "a/./sub", {"tex.mip", "x.mip"}));
    results.back().unused->candidateFolder = folderSub;
    results.push_back(ResultOf(root / "b", {"z.srb"}));
    Recorder recorder;
    VisitUnused({&results}, recorder);
    if (aFailed) {
      EXPECT_EQ(recorder.unused, std::vector<std::string>{folderB + "z.srb"});
      // a's own file was found: only the subfolder's x.mip is withheld.
      EXPECT_EQ(recorder.withheld, std::vector<std::string>{folderSub + " 1 a.3do failed"});
    } else {
      EXPECT_EQ(recorder.unused,
                (std::vector<std::string>{folderSub + "x.mip", folderB + "z.srb"}));
      EXPECT_TRUE(recorder.withheld.empty());
    }
  }
}

}  // namespace
}  // namespace strings

#include "ui/shared/report_name.h"

#include <gtest/gtest.h>

#include <string>

namespace strings {
namespace {

TEST(SuggestedReportNameTest, NamesTheFolderWhileTheNameFitsAFileName) {
  // "strings-" and ".txt" around the folder's name.
  constexpr size_t kLongestFolderName = kMaxSuggestedNameBytes - 12;
  const struct {
    std::string folderName;
    std::string name;
  } cases[] = {
      {"models", "strings-models.txt"},
      {"other mods", "strings-other mods.txt"},
      // Bytes as they are, whatever the code page makes of them.
      {"caf\xE9", "strings-caf\xE9.txt"},
      {"a.b", "strings-a.b.txt"},
      // A root.
      {"", "strings.txt"},
      {std::string(kLongestFolderName, 'm'),
       "strings-" + std::string(kLongestFolderName, 'm') + ".txt"},
      {std::string(kLongestFolderName + 1, 'm'), "strings.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SuggestedReportName(c.folderName), c.name) << c.folderName;
  }
}

}  // namespace
}  // namespace strings

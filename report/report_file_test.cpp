#include "report/report_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "report/errors.h"
#include "report/run.h"
#include "report/test_folder.h"

namespace strings {
namespace {

using testing::TempFolder;

TEST(FormatReportNumberTest, SignPositionDigitsAndOneSpace) {
  const struct {
    int32_t value;
    const char* text;
  } cases[] = {
      {0, " 0 "},
      {7, " 7 "},
      {112, " 112 "},
      {-1, "-1 "},
      {-261, "-261 "},
      {INT32_MAX, " 2147483647 "},
      {INT32_MIN, "-2147483648 "},
  };
  for (const auto& c : cases) {
    char out[kMaxReportNumberSize];
    EXPECT_EQ(std::string(out, FormatReportNumber(c.value, out)), c.text) << c.value;
  }
}

TEST(ReportFileTest, ReplacesAnEarlierReport) {
  TempFolder folder;
  folder.Write("strings.txt", std::string(200000, 'o'));
  const Directory dir = Directory::Open(folder.path());
  ReportFile report(dir, kReportFileName, "r");
  const std::string longName(100000, 'n');  // longer than the buffer
  report.WriteLine("first");
  report.Write(longName);
  report.WriteNumber(-5);
  report.EndLine();
  report.Close();
  EXPECT_EQ(folder.Read("strings.txt"), "first\r\n" + longName + "-5 \r\n");
}

// The report is whole or absent: written under a hidden temporary name
// beside it, seen under its own only once closed. Cut short (an exception,
// a stop), it leaves neither, and the earlier report stays deleted.
TEST(ReportFileTest, ReportIsWholeOrAbsent) {
  const std::string longName(100000, 'n');  // longer than the buffer
  for (const bool closed : {true, false}) {
    SCOPED_TRACE(closed ? "closed" : "cut short");
    TempFolder folder;
    folder.Write("strings.txt", "an old report");
    folder.Write("a.3do", "");
    const Directory dir = Directory::Open(folder.path());
    try {
      ReportFile report(dir, kReportFileName, "r");
      report.WriteLine("first");
      report.WriteLine(longName);
      report.WriteLine("buffered");
      const std::vector<std::string> names = folder.ListNames();
      ASSERT_EQ(names.size(), 2u);
      EXPECT_FALSE(folder.Exists("strings.txt"));
      const std::string temporary = names[0] == "a.3do" ? names[1] : names[0];
      EXPECT_TRUE(temporary.starts_with(kTemporaryPrefix)) << temporary;
      // No run takes it for an input or a companion, and it is hidden.
      const DirEntry entry = {temporary, EntryKind::kRegular, temporary.starts_with('.')};
      EXPECT_FALSE(IsInputFile(entry));
      EXPECT_TRUE(entry.hidden);
      EXPECT_LE(temporary.size(), kReportFileName.size());
      if (!closed) throw std::runtime_error("cut short");
      report.Close();
    } catch (const std::runtime_error&) {
    }
    std::vector<std::string> names = folder.ListNames();
    std::ranges::sort(names);
    if (closed) {
      EXPECT_EQ(names, (std::vector<std::string>{"a.3do", "strings.txt"}));
      EXPECT_EQ(folder.Read("strings.txt"), "first\r\n" + longName + "\r\nbuffered\r\n");
    } else {
      EXPECT_EQ(names, std::vector<std::string>{"a.3do"});
    }
  }
}

// Each report gets a temporary name of its own, so that reports written at
// once never meet.
TEST(ReportFileTest, TemporaryNamesDiffer) {
  std::set<std::string> names;
  for (int i = 0; i < 1000; ++i) {
    const std::string name = TemporaryReportName();
    EXPECT_EQ(name.size(), kTemporaryPrefix.size() + kTemporaryDigits) << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 1000u);
}

TEST(ReportFileTest, ReportThatCannotBeCreatedNamesPathAndReason) {
  TempFolder folder;
  folder.MakeFolder("strings.txt");
  const Directory dir = Directory::Open(folder.path());
  try {
    ReportFile report(dir, kReportFileName, "some/strings.txt");
    ADD_FAILURE() << "no ReportNotCreated";
  } catch (const ReportNotCreated& e) {
    // Windows refuses to delete a folder as a file: ERROR_ACCESS_DENIED.
    EXPECT_EQ(std::string(e.what()),
              "cannot delete some/strings.txt: " + testing::SystemReason("Is a directory", 5));
  }
}

}  // namespace
}  // namespace strings

#include "report/report_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>

#include "report/errors.h"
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

// A run cut short by an exception leaves the lines it wrote, buffered or not.
TEST(ReportFileTest, WhatWasWrittenStaysWithoutClose) {
  TempFolder folder;
  const Directory dir = Directory::Open(folder.path());
  const std::string longName(100000, 'n');  // goes out at once
  try {
    ReportFile report(dir, kReportFileName, "r");
    report.WriteLine("first");
    report.WriteLine(longName);
    report.WriteLine("buffered");
    throw std::runtime_error("cut short");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(folder.Read("strings.txt"), "first\r\n" + longName + "\r\nbuffered\r\n");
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

#include "report/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/errors.h"
#include "report/platform.h"
#include "report/test_folder.h"

namespace strings {
namespace {

using namespace std::literals;
using testing::Block;
using testing::Heading;
using testing::kNoMatch;
using testing::Names;
using testing::RecordingProgress;
using testing::ScopedWorkingDirectory;
using testing::SystemReason;
using testing::TempFolder;

// Runs a report over folder and returns the bytes of the report.
std::string Report(const TempFolder& folder, RecordingProgress& progress) {
  RunReport(progress, folder.path());
  return folder.Read("strings.txt");
}

std::string Report(const TempFolder& folder) {
  RecordingProgress progress;
  return Report(folder, progress);
}

TEST(RunReportTest, WholeReportForOneFile) {
  TempFolder folder;
  folder.Write("abc.3do", std::string(100, 'x') + Block(Names({"abc", "head", "", "Head"})) +
                              "...." + Block(Names({"solo"}), 6));
  folder.Write("abc.srb", "");
  folder.Write("abc.3do.bak", "");
  folder.Write("Head.MIP", "");
  RecordingProgress progress;
  EXPECT_EQ(Report(folder, progress),
            Heading("abc.3do") + "abc:3do:srb\r\nHead:mip\r\n 112 00000010 16 \r\n" + "solo" +
                std::string(kNoMatch) + "\r\n 143 00000006 6 \r\n");
  EXPECT_EQ(progress.shown, (std::vector<std::string>{"abc", "Head", "solo"}));
  EXPECT_EQ(progress.listed, 1);
  EXPECT_EQ(progress.done, (std::vector<std::pair<std::string, bool>>{{"abc.3do", false}}));
}

// Input files many times the read buffer give the report of files scanned
// whole (they fit the default buffer): names longer than the buffer, headers
// across reads, a tag inside a region that crosses reads, a region that runs
// past the end.
TEST(RunReportTest, FilesBiggerThanTheReadBufferGiveTheSameReport) {
  TempFolder folder;
  std::string many;
  for (int i = 0; i < 30; ++i) {
    many += Block(Names({"name" + std::to_string(i), std::string(i * 3, 'x')}));
    many.append(i % 7, '.');
  }
  folder.Write("many.3do", many);
  // The inner block's length, 33, ends the name its header makes with a '!'
  // rather than a control byte, which a lookup would refuse.
  folder.Write(
      "nested.3do",
      Block("outer\0"s + Block(Names({"inner", std::string(25, 'i')})) + "tail\0"s) + "..");
  folder.Write("cut.3do", Block(Names({"kept", "also"})) + Block(Names({"lost"}), 30));
  folder.Write("name0.mip", "");
  RecordingProgress whole;
  const std::string want = Report(folder, whole);
  ASSERT_NE(want.find("name0:mip\r\n"), std::string::npos);
  ASSERT_NE(want.find("inner"), want.rfind("inner")) << "reported in both blocks";
  ASSERT_NE(want.find("lost" + std::string(kNoMatch) + "\r\nthere was an error!"),
            std::string::npos);
  for (size_t pieceSize : {1, 5, 12, 13, 100}) {
    RecordingProgress progress;
    RunReport(progress, folder.path(), pieceSize);
    EXPECT_EQ(folder.Read("strings.txt"), want) << "pieces of " << pieceSize;
    EXPECT_EQ(progress.shown, whole.shown);
    EXPECT_EQ(progress.done, whole.done);
  }
}

TEST(RunReportTest, FolderWithoutInputFilesGivesTheErrorLineAlone) {
  TempFolder folder;
  folder.Write("notes.txt", Block(Names({"abc"})));
  folder.Write("x.3do.txt", Block(Names({"abc"})));
  RecordingProgress progress;
  EXPECT_EQ(Report(folder, progress), "there was an error!\r\n");
  EXPECT_EQ(progress.listed, 0);
  EXPECT_EQ(progress.listFailure, "");
  EXPECT_TRUE(progress.done.empty());
}

TEST(RunReportTest, FailuresEndTheirFileAndTheRunGoesOn) {
  TempFolder folder;
  folder.Write("a.3do", "");                                           // empty
  folder.Write("b.3do", Block(Names({"one", "two"}), 40));             // region past the end
  folder.Write("c.3do", "just bytes, no block");                       // no block
  folder.Write("d.3do", Block("carried"sv) + Block(Names({"next"})));  // carried within the file
  folder.Write("e.3do", Block("dropped"sv));
  folder.Write("f.3do", Block(Names({"fresh"})));
  folder.Write("g.3do", Block(Names({"ok", "../up", "never"})));  // refused lookup
  folder.Write("h.3do", std::string("0123NRTS56"));               // length field past the end

  RecordingProgress progress;
  const std::string report = Report(folder, progress);
  const std::pair<std::string, std::string> expected[] = {
      {"a.3do", "there was an error!\r\n"},
      {"b.3do",
       "one"s + kNoMatch.data() + "\r\ntwo" + kNoMatch.data() + "\r\nthere was an error!\r\n"},
      {"c.3do", ""},
      {"d.3do", " 12 00000008 8 \r\ncarriednext"s + kNoMatch.data() + "\r\n 31 00000006 6 \r\n"},
      {"e.3do", " 12 00000008 8 \r\n"},
      {"f.3do", "fresh"s + kNoMatch.data() + "\r\n 12 00000007 7 \r\n"},
      {"g.3do", "ok"s + kNoMatch.data() + "\r\nthere was an error!\r\n"},
      {"h.3do", "there was an error!\r\n"},
  };
  // The listing order is the file system's: rebuild the expected report in it.
  std::string want;
  for (const std::string& listed : folder.ListNames()) {
    for (const auto& [name, lines] : expected) {
      if (name == listed) want += Heading(name) + lines;
    }
  }
  EXPECT_EQ(report, want);

  // Each failed file tells the front end why, in listing order.
  const std::pair<std::string, std::string> reasons[] = {
      {"a.3do", "a.3do: empty file"},
      {"b.3do", "string block runs past the end of the file at offset 20"},
      {"g.3do", "name \"../up\" refused: a folder component is \"..\""},
      {"h.3do", "string block runs past the end of the file at offset 10"},
  };
  std::vector<std::pair<std::string, std::string>> wantReasons;
  for (const std::string& listed : folder.ListNames()) {
    for (const auto& reason : reasons) {
      if (reason.first == listed) wantReasons.push_back(reason);
    }
  }
  EXPECT_EQ(progress.failures, wantReasons);
}

TEST(RunReportTest, WhatCountsAsAnInputFile) {
  TempFolder folder;
  folder.Write("upper.3DO", Block(Names({"u"})));
  folder.Write("mixed.3Do", Block(Names({"m"})));
  folder.Write("name\xE4.3do", Block(Names({"\xE4"})));
  folder.MakeFolder("folder.3do");
  folder.Write("strings.txt", "old report");
  std::vector<std::string> listed = {"upper.3DO", "mixed.3Do", "name\xE4.3do"};
  std::vector<std::string> unlisted = {"folder", "old report"};
#ifndef _WIN32
  // Hidden and system files on Windows: platform_win32_test.cpp.
  folder.Write(".hidden.3do", Block(Names({"h"})));
  folder.Write("real", Block(Names({"l"})));
  folder.MakeLink("link.3do", "real");
  folder.MakeLink("dangling.3do", "nowhere");
  folder.MakeFifo("fifo.3do");
  listed.push_back("link.3do");
  unlisted.insert(unlisted.end(), {".hidden", "dangling", "fifo"});
#endif

  RecordingProgress progress;
  const std::string report = Report(folder, progress);
  EXPECT_EQ(progress.listed, static_cast<int>(listed.size()));
  for (const std::string& shown : listed) {
    EXPECT_NE(report.find(Heading(shown)), std::string::npos) << shown;
  }
  EXPECT_NE(report.find("\xE4===>"), std::string::npos);
  for (const std::string& hidden : unlisted) {
    EXPECT_EQ(report.find(hidden), std::string::npos) << hidden;
  }
}

TEST(RunReportTest, SecondRunReplacesTheFirst) {
  TempFolder folder;
  folder.Write("a.3do", Block(Names({"first"})));
  Report(folder);
  folder.Remove("a.3do");
  folder.Write("b.3do", Block(Names({"second"})));
  EXPECT_EQ(Report(folder),
            Heading("b.3do") + "second" + std::string(kNoMatch) + "\r\n 12 00000008 8 \r\n");
}

TEST(RunReportTest, RunsInTheWorkingDirectory) {
  TempFolder folder;
  folder.Write("a.3do", Block(Names({"abc"})));
  folder.Write("ABC.MIP", "");
  {
    ScopedWorkingDirectory cwd(folder.path());
    RecordingProgress progress;
    RunReport(progress);
  }
  EXPECT_EQ(folder.Read("strings.txt"), Heading("a.3do") + "abc:mip\r\n 12 00000005 5 \r\n");
}

TEST(RunReportTest, TooManyInputFilesGiveTheErrorLineAlone) {
  if (testing::RunningUnderWine()) {
    GTEST_SKIP() << "making 32767 files takes minutes under wine: it checks each new name "
                    "against the whole folder";
  }
  TempFolder folder;
  // The limit written out: the input list's 16-bit counter must reach one
  // past the last name.
  constexpr int kLimit = 32766;
  for (int i = 0; i < kLimit + 1; ++i) folder.Write(std::to_string(i) + ".3do", "");
  RecordingProgress progress;
  EXPECT_EQ(Report(folder, progress), "there was an error!\r\n");
  EXPECT_TRUE(progress.done.empty());
  EXPECT_EQ(progress.listFailure, "more than 32766 input files");

  // One fewer is a list the run processes.
  folder.Remove("0.3do");
  RecordingProgress fewer;
  RunReport(fewer, folder.path());
  EXPECT_EQ(fewer.listed, kLimit);
}

TEST(RunReportTest, ReportThatCannotBeReplacedIsAReportError) {
  TempFolder folder;
  folder.Write("a.3do", Block(Names({"abc"})));
  folder.MakeFolder("strings.txt");
  RecordingProgress progress;
  try {
    RunReport(progress, folder.path());
    ADD_FAILURE() << "no ReportError";
  } catch (const ReportError& e) {
    // Windows refuses to delete a folder as a file: ERROR_ACCESS_DENIED.
    EXPECT_EQ(std::string(e.what()), "cannot delete " + (folder / "strings.txt") + ": " +
                                         SystemReason("Is a directory", 5));
  }
  EXPECT_EQ(progress.listed, -1) << "input was read before the report was created";
}

TEST(RunReportTest, FolderThatCannotBeOpenedIsAReportError) {
  TempFolder folder;
  RecordingProgress progress;
  EXPECT_THROW(RunReport(progress, folder / "missing"), ReportError);
}

// The path in messages has one kind of separator, as the user would type it.
TEST(ReportPathTest, JoinsWithTheFoldersOwnSeparator) {
  struct Case {
    std::string folder;
    std::string path;
  } cases[] = {
      {".", "strings.txt"},
      {"models", "models" + std::string(1, kPathSeparator) + "strings.txt"},
      {"models/", "models/strings.txt"},
      {"/srv/models", "/srv/models/strings.txt"},
#ifdef _WIN32
      {"D:/models", "D:/models/strings.txt"},
      {"D:/models/", "D:/models/strings.txt"},
      {"D:\\models", "D:\\models\\strings.txt"},
      {"D:\\models\\", "D:\\models\\strings.txt"},
      {"D:\\games/models/", "D:\\games\\models\\strings.txt"},
#else
      // A backslash is part of a POSIX name.
      {"a\\b", "a\\b/strings.txt"},
#endif
  };
  for (const Case& c : cases) EXPECT_EQ(ReportPath(c.folder), c.path) << c.folder;
}

}  // namespace
}  // namespace strings

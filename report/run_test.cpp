#include "report/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "report/companions.h"
#include "report/errors.h"
#include "report/platform.h"
#include "report/report_target.h"
#include "report/scanner.h"
#include "report/stop_request.h"
#include "report/test_folder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace strings {
namespace {

using namespace std::literals;
using testing::Block;
using testing::Heading;
using testing::kNoMatch;
using testing::Names;
using testing::RecordingProgress;
using testing::ScopedWorkingDirectory;
using testing::Sections;
using testing::SystemReason;
using testing::TempFolder;

// value as 8 uppercase hexadecimal digits.
std::string Hex8(size_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
  return text;
}

// Runs a report over folder and returns the bytes of the report.
std::string Report(const TempFolder& folder, RecordingProgress& progress) {
  RunReport(progress, folder.path());
  return folder.Read("strings.txt");
}

std::string Report(const TempFolder& folder) {
  RecordingProgress progress;
  return Report(folder, progress);
}

// Runs a report over folder reading pieces of pieceSize bytes, with
// `helpers` threads helping it.
void RunWithHelpers(RecordingProgress& progress, const TempFolder& folder, size_t pieceSize,
                    int helpers) {
  testing::ThreadHelpers threads(helpers);
  RunReport(progress, folder.path(), ReportDestination{}, pieceSize,
            helpers > 0 ? &threads : nullptr);
}

// How many helper threads the sweeps below run with.
constexpr int kHelperCounts[] = {0, 1, 2};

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
  for (const int helpers : kHelperCounts) {
    for (size_t pieceSize : {1, 5, 12, 13, 100}) {
      SCOPED_TRACE("pieces of " + std::to_string(pieceSize) + ", " + std::to_string(helpers) +
                   " helpers");
      RecordingProgress progress;
      RunWithHelpers(progress, folder, pieceSize, helpers);
      EXPECT_EQ(folder.Read("strings.txt"), want);
      EXPECT_EQ(progress.shown, whole.shown);
      EXPECT_EQ(progress.done, whole.done);
    }
  }
}

// A name of size bytes that looks up a path of one-byte folders.
std::string DeepPath(size_t size) {
  std::string path;
  while (path.size() + 1 < size) path += path.size() % 2 == 0 ? 'a' : '/';
  return path + 'b';
}

// Names at and just past the longest lookup, each begun in one block and
// ended in the next, read in pieces of any size: the longer ones are refused
// when they end, as the whole name would be.
TEST(RunReportTest, NamesPastTheLongestLookupAreRefusedWhenTheyEnd) {
  TempFolder folder;
  const size_t maxNameSize = [&] {
    const Directory dir = Directory::Open(folder.path());
    return CompanionChecker(dir).MaxNameSize();
  }();
  ASSERT_GT(maxNameSize, 2u);
  std::string want;
  const size_t sizes[] = {maxNameSize - 1, maxNameSize, maxNameSize + 1, maxNameSize + 2,
                          3 * maxNameSize};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    const std::string name = DeepPath(sizes[i]);
    const std::string first = name.substr(0, name.size() / 2);
    const std::string fileName = "n" + std::to_string(i) + ".3do";
    folder.Write(fileName, Block(first) + Block(name.substr(first.size()) + '\0'));
    const std::string firstSummary =
        " 12 " + Hex8(first.size() + 1) + " " + std::to_string(first.size() + 1) + " \r\n";
    std::string lines = firstSummary;
    if (sizes[i] <= maxNameSize) {
      const size_t second = name.size() - first.size() + 2;
      lines += name + std::string(kNoMatch) + "\r\n " + std::to_string(first.size() + 24) + " " +
               Hex8(second) + " " + std::to_string(second) + " \r\n";
    } else {
      lines += "there was an error!\r\n";
    }
    want += Heading(fileName) + lines;
  }
  for (const auto& [pieceSize, helpers] : std::vector<std::pair<size_t, int>>{
           {1, 0}, {7, 0}, {4096, 0}, {kReadPieceSize, 0}, {1, 1}, {7, 2}, {kReadPieceSize, 1}}) {
    SCOPED_TRACE("pieces of " + std::to_string(pieceSize) + ", " + std::to_string(helpers) +
                 " helpers");
    RecordingProgress progress;
    RunWithHelpers(progress, folder, pieceSize, helpers);
    EXPECT_EQ(Sections(folder.Read("strings.txt")), Sections(want));
    for (const auto& [fileName, why] : progress.failures) {
      EXPECT_TRUE(why.ends_with("refused: the path looked up is too long"))
          << fileName << ": " << why;
    }
    EXPECT_EQ(progress.failures.size(), 3u);
  }
}

// Block headers back to back whose length fields hold no 0x00 byte, then
// one region's worth of fill: every region runs through the headers after it
// and the fill, so a name that never ends takes in some 16 MiB per block. It
// is never kept whole, and the report is the one a scanner that kept it would
// write: a name that ends is refused where it ends. (4 blocks stay within
// the region bytes a file of this size may have read.)
TEST(RunReportTest, NestedRegionsWithoutNulGiveTheReportOfWholeNames) {
  constexpr int kBlocks = 4;
  constexpr int32_t kLength = 0x01010101;
  constexpr size_t kHeaders = 12 * kBlocks;
  // The region of block k runs from 12 k + 12 to 12 k + 10 + kLength.
  const auto regionEnd = [](int k) { return size_t{12} * k + 10 + kLength; };
  std::string summaries[kBlocks];
  for (int k = 0; k < kBlocks; ++k) {
    summaries[k] = " " + std::to_string(12 * k + 12) + " 01010101 16843009 \r\n";
  }
  const auto fill = [&](char a, char b) {
    std::string bytes(kLength - 1, a);
    for (size_t i = 1; i < bytes.size(); i += 2) bytes[i] = b;
    return bytes;
  };
  struct Case {
    const char* what;
    std::string fill;
    size_t nulAt;  // file offset of the one 0x00, or 0 for none
    int summariesBefore;
    bool refused;
  };
  const Case cases[] = {
      {"x without end", fill('x', 'x'), 0, kBlocks, false},
      {"a/a/... ended in the first region", fill('a', '/'), regionEnd(0), 0, true},
      {"a/a/... ended in the last region", fill('a', '/'), regionEnd(kBlocks - 1), kBlocks - 1,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    std::string bytes;
    for (int k = 0; k < kBlocks; ++k) bytes += Block("", kLength);
    bytes += c.fill;
    ASSERT_EQ(bytes.size(), regionEnd(kBlocks - 1) + 1);
    ASSERT_EQ(bytes.size(), kHeaders + kLength - 1);
    if (c.nulAt != 0) bytes[c.nulAt] = '\0';
    folder.Write("nested.3do", bytes);
    RecordingProgress progress;
    RunReport(progress, folder.path());
    std::string want = Heading("nested.3do");
    for (int k = 0; k < c.summariesBefore; ++k) want += summaries[k];
    if (c.refused) want += "there was an error!\r\n";
    EXPECT_EQ(folder.Read("strings.txt"), want);
    EXPECT_EQ(progress.failures.size(), c.refused ? 1u : 0u);
    EXPECT_TRUE(progress.shown.empty());
  }
}

// Blocks that nest 200 deep, each reading 8480 bytes: those past the
// region bytes a file of this size may have read fail it alone, with the
// report and the reason the same whatever the read pieces.
TEST(RunReportTest, NestedBlocksThatReadTooMuchFailTheirFileAlone) {
  constexpr int kBlocks = 200;
  constexpr int32_t kLength = 0x2121;  // its bytes make the name "NRTS\xEE\xEE\xEE\xEE!!"
  std::string bytes;
  for (int k = 0; k < kBlocks; ++k) bytes += Block("", kLength);
  bytes += std::string(kLength, '\0');  // empty names, excluded
  const int64_t passing = MaxRegionBytesRead(static_cast<int64_t>(bytes.size())) / (kLength - 1);
  ASSERT_LT(passing, kBlocks);
  TempFolder folder;
  folder.Write("nested.3do", bytes);
  folder.Write("plain.3do", Block(Names({"abc"})));

  RecordingProgress whole;
  const std::string want = Report(folder, whole);
  const auto sections = Sections(want);
  ASSERT_EQ(sections.size(), 2u);
  const std::string& nested = sections[0].second;
  // Block k has a name line for each later header, and its summary.
  int64_t lines = 1;  // the error line
  for (int64_t k = 0; k < passing; ++k) lines += kBlocks - 1 - k + 1;
  EXPECT_EQ(std::count(nested.begin(), nested.end(), '\n'), lines);
  EXPECT_TRUE(nested.ends_with(" " + std::to_string(12 * passing) +
                               " 00002121 8481 \r\nthere was an error!\r\n"));
  EXPECT_EQ(sections[1].second, "abc"s + kNoMatch.data() + "\r\n 12 00000005 5 \r\n");
  const std::vector<std::pair<std::string, std::string>> failures = {
      {"nested.3do",
       "nested string blocks read too much at offset " + std::to_string(12 * passing)}};
  EXPECT_EQ(whole.failures, failures);
  for (const int helpers : kHelperCounts) {
    for (size_t pieceSize : {size_t{13}, size_t{4096}}) {
      SCOPED_TRACE("pieces of " + std::to_string(pieceSize) + ", " + std::to_string(helpers) +
                   " helpers");
      RecordingProgress progress;
      RunWithHelpers(progress, folder, pieceSize, helpers);
      EXPECT_EQ(folder.Read("strings.txt"), want);
      EXPECT_EQ(progress.failures, failures);
    }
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

TEST(RunReportTest, ReportWrittenElsewhereHasTheSameBytes) {
  TempFolder folder;
  folder.Write("abc.3do", Block(Names({"abc", "zz"})));
  folder.Write("abc.mip", "");
  const std::string inFolder = Report(folder);
  folder.Remove("strings.txt");

  TempFolder elsewhere;
  elsewhere.Write("old.txt", std::string(1000, 'o'));  // cut to nothing first
  RecordingProgress progress;
  RunReport(progress, folder.path(),
            ReportDestination{ReportDestination::Kind::kPath, elsewhere / "old.txt"});
  EXPECT_EQ(elsewhere.Read("old.txt"), inFolder);
  EXPECT_FALSE(folder.Exists("strings.txt"));
  EXPECT_EQ(ReportDisplayPath(folder.path(), {ReportDestination::Kind::kPath, "x/y.txt"}),
            "x/y.txt");

  // A destination that cannot be created is the report's failure, before any input is read.
  RecordingProgress failed;
  EXPECT_THROW(
      RunReport(failed, folder.path(), {ReportDestination::Kind::kPath, elsewhere / "no/such.txt"}),
      ReportNotCreated);
  EXPECT_EQ(failed.listed, -1);
#ifndef _WIN32
  // Nor may a FIFO that no one reads hold the run.
  elsewhere.MakeFifo("fifo");
  EXPECT_THROW(
      RunReport(failed, folder.path(), {ReportDestination::Kind::kPath, elsewhere / "fifo"}),
      ReportNotCreated);
#endif
}

// A run with no report reads and tells exactly what a run that writes does,
// and creates and deletes nothing; a long name that skips the buffer included.
TEST(RunReportTest, RunWithoutAReportTellsTheSameAndTouchesNothing) {
  TempFolder folder;
  folder.Write("abc.3do", Block(Names({"abc", std::string(100000, 'n'), "zz"})));
  folder.Write("bad.3do", "");
  folder.Write("abc.mip", "");
  RecordingProgress writing;
  RunReport(writing, folder.path());
  folder.Write("strings.txt", "an old report");
  const std::vector<std::string> names = folder.ListNames();

  RecordingProgress checking;
  RunReport(checking, folder.path(), {ReportDestination::Kind::kNone, ""});
  EXPECT_EQ(checking.shown, writing.shown);
  EXPECT_EQ(checking.done, writing.done);
  EXPECT_EQ(checking.failures, writing.failures);
  EXPECT_EQ(checking.listed, 2);
  EXPECT_EQ(folder.ListNames(), names);
  EXPECT_EQ(folder.Read("strings.txt"), "an old report");
  EXPECT_EQ(ReportDisplayPath(folder.path(), {ReportDestination::Kind::kNone, ""}),
            ReportPath(folder.path()));
}

// A report never lands on an input file of its own run, whatever path leads
// there, nor becomes one; it is refused before anything is deleted or made.
TEST(RunReportTest, ReportIsNeverWrittenOntoAnInputFile) {
  TempFolder root;
  root.MakeFolder("models");
  const std::string model = Block(Names({"abc"}));
  root.Write("models/car.3do", model);
  root.MakeFolder("other");
  root.Write("other/x.3do", model);
  const std::string isInput(kReportIsInput);
  const std::string wouldBe(kReportWouldBeInput);
  struct Case {
    std::string path;     // relative to root
    std::string problem;  // empty: accepted
  };
  std::vector<Case> cases = {
      {"models/car.3do", isInput},
      {"models/../models/car.3do", isInput},
      {"models/new.3do", wouldBe},
      {"models/New.3Do", wouldBe},
      {"models/.hidden.3do", wouldBe},
      {"models/strings.txt", ""},
      {"models/new.3do.txt", ""},
      {"other/x.3do", ""},  // another folder's input: not this run's
      {"other/new.3do", ""},
      {"report.txt", ""},
  };
#ifdef _WIN32
  // Names as the system takes them: case ignored, trailing dots dropped, a
  // stream of a .3do file.
  cases.push_back({"models\\CAR.3DO", isInput});
  cases.push_back({"models\\new.3do.", wouldBe});
  cases.push_back({"models\\new.3do:stream", wouldBe});
  ASSERT_TRUE(
      ::CreateHardLinkA((root / "hard").c_str(), (root / "models\\car.3do").c_str(), nullptr));
  cases.push_back({"hard", isInput});
#else
  root.MakeLink("link", "models/car.3do");
  root.MakeLink("chain", "link");
  root.MakeLink("dangling", "models/new.3do");
  root.MakeLink("folder", "models");
  root.MakeLink("elsewhere", "other/new.3do");
  ASSERT_EQ(::link((root / "models/car.3do").c_str(), (root / "hard").c_str()), 0);
  cases.push_back({"link", isInput});
  cases.push_back({"chain", isInput});
  cases.push_back({"hard", isInput});
  cases.push_back({"dangling", wouldBe});
  cases.push_back({"folder/new.3do", wouldBe});
  cases.push_back({"folder/car.3do", isInput});
  cases.push_back({"elsewhere", ""});
  cases.push_back({"models/CAR.3DO", wouldBe});  // POSIX names keep their case
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string path = root / c.path;
    EXPECT_EQ(ReportTargetProblem(root / "models", path), c.problem);
    if (c.problem.empty()) continue;
    RecordingProgress progress;
    try {
      RunReport(progress, root / "models", {ReportDestination::Kind::kPath, path});
      ADD_FAILURE() << "no ReportNotCreated";
    } catch (const ReportNotCreated& e) {
      EXPECT_EQ(std::string(e.what()), "cannot create " + path + ": " + c.problem);
    }
    EXPECT_EQ(progress.listed, -1);
    EXPECT_EQ(root.Read("models/car.3do"), model);
    EXPECT_EQ(testing::SortedEntries(Directory::Open(root / "models")).size(), 1u)
        << "a file was made";
  }
}

// Where a test asks a run to stop: just before the run, or at the nth
// call (from 0) of one of its progress calls.
struct StopPoint {
  const char* what;
  enum { kNever, kBeforeRun, kListed, kName, kBlock, kDone } at;
  size_t nth = 0;
};

// Records a run's progress and asks it to stop at a StopPoint.
class StoppingProgress : public RecordingProgress {
 public:
  explicit StoppingProgress(StopPoint point) : point_(point) {
    if (point_.at == StopPoint::kBeforeRun) stop_.Request();
  }
  const StopRequest* stopRequest() const override { return &stop_; }
  void InputListed(int count) override {
    RecordingProgress::InputListed(count);
    StopAt(StopPoint::kListed, 0);
  }
  void ShowName(std::string_view name) override {
    ASSERT_FALSE(stop_.requested()) << "a name shown after the stop: " << name;
    RecordingProgress::ShowName(name);
    StopAt(StopPoint::kName, shown.size() - 1);
  }
  void BlockReported(int32_t, int32_t) override { StopAt(StopPoint::kBlock, blocks_++); }
  void InputDone(std::string_view fileName, bool failed) override {
    RecordingProgress::InputDone(fileName, failed);
    StopAt(StopPoint::kDone, done.size() - 1);
  }

 private:
  void StopAt(decltype(StopPoint::at) at, size_t nth) {
    if (point_.at == at && point_.nth == nth) stop_.Request();
  }
  const StopPoint point_;
  StopRequest stop_;
  size_t blocks_ = 0;
};

// A run asked to stop, wherever it is, leaves its report whole or absent:
// it throws RunStopped, shows no name after the stop, and leaves no report
// and no temporary file; asked before it starts, it deletes nothing. The
// same into strings.txt and into a chosen file, alone, in small pieces and
// with helpers that read ahead.
TEST(RunReportTest, StoppedRunLeavesNoReport) {
  TempFolder folder, elsewhere;
  // 3 files of 2 blocks of 30 names, and one of a block of 2.
  for (const char* name : {"a.3do", "b.3do", "c.3do"})
    folder.Write(name, testing::NumberedBlocks(2));
  folder.Write("d.3do", Block(Names({"next", "last"})));
  StoppingProgress reference({"never", StopPoint::kNever});
  RunReport(reference, folder.path());
  const std::string whole = folder.Read("strings.txt");
  const size_t names = reference.shown.size();
  const size_t blocks = static_cast<size_t>(std::ranges::count(whole, '\n')) - 2 * 4 - names;
  ASSERT_EQ(names, 3u * 2 * 30 + 2);
  const std::vector<StopPoint> points = {
      {"never", StopPoint::kNever},
      {"before the run", StopPoint::kBeforeRun},
      {"before the first file", StopPoint::kListed},
      {"at the first name", StopPoint::kName, 0},
      {"mid-file", StopPoint::kName, 15},
      {"at a block's end", StopPoint::kBlock, 0},
      {"between files", StopPoint::kDone, 0},
      {"in the last block", StopPoint::kName, names - 2},
      {"after the last name", StopPoint::kName, names - 1},
      {"after the last block", StopPoint::kBlock, blocks - 1},
      {"after the last file", StopPoint::kDone, 3},
  };
  struct Way {
    const char* what;
    ReportDestination destination;
    size_t pieceSize;
    int helpers;
  };
  const Way ways[] = {
      {"strings.txt", {}, kReadPieceSize, 0},
      {"chosen file", {ReportDestination::Kind::kPath, elsewhere / "out.txt"}, kReadPieceSize, 0},
      {"small pieces", {}, 7, 0},
      {"helped", {}, 64, 2},
  };
  for (const Way& way : ways) {
    for (const StopPoint& point : points) {
      SCOPED_TRACE(std::string(way.what) + ", stopped " + point.what);
      folder.Write("strings.txt", "an old report");
      elsewhere.Write("out.txt", "an old report");
      StoppingProgress progress(point);
      testing::ThreadHelpers helpers(way.helpers);
      bool stopped = false;
      try {
        RunReport(progress, folder.path(), way.destination, way.pieceSize,
                  way.helpers > 0 ? &helpers : nullptr);
      } catch (const RunStopped&) {
        stopped = true;
      }
      EXPECT_EQ(stopped, point.at != StopPoint::kNever);
      const bool toFolder = way.destination.kind == ReportDestination::Kind::kFolder;
      const TempFolder& target = toFolder ? folder : elsewhere;
      const std::string name = toFolder ? "strings.txt" : "out.txt";
      std::vector<std::string> left = target.ListNames();
      std::erase_if(left, [](const std::string& n) { return n.ends_with(".3do"); });
      if (point.at == StopPoint::kNever) {
        EXPECT_EQ(target.Read(name), whole);
        EXPECT_EQ(left, std::vector<std::string>{name});
      } else if (point.at == StopPoint::kBeforeRun) {
        EXPECT_EQ(target.Read(name), "an old report");
        EXPECT_EQ(left, std::vector<std::string>{name});
        EXPECT_EQ(progress.listed, -1);
      } else {
        EXPECT_EQ(left, std::vector<std::string>{}) << "a report or a temporary file is left";
      }
      if (!toFolder) {
        EXPECT_EQ(folder.Read("strings.txt"), "an old report");
      }
    }
  }
}

// A front end that shares the run's thread hears from it before every piece
// the run reads, also in a long file that holds no name, and a stop it asks
// for there ends the run before the next piece is read.
TEST(RunReportTest, StopAskedBeforeAPieceEndsTheRunThere) {
  constexpr size_t kPieceSize = 1024;
  constexpr size_t kPieces = 64;
  TempFolder folder;
  folder.Write("big.3do", std::string(kPieceSize * kPieces, 'x'));
  class PieceProgress : public RecordingProgress {
   public:
    explicit PieceProgress(size_t stopAt) : stopAt_(stopAt) {}
    const StopRequest* stopRequest() const override { return &stop_; }
    void ReadingPiece() override {
      if (++pieces == stopAt_) stop_.Request();
    }
    size_t pieces = 0;

   private:
    const size_t stopAt_;
    StopRequest stop_;
  };
  PieceProgress whole(0);
  RunReport(whole, folder.path(), kPieceSize);
  EXPECT_EQ(whole.pieces, kPieces);
  EXPECT_EQ(folder.Read("strings.txt"), Heading("big.3do"));

  for (const size_t stopAt : {size_t{1}, kPieces / 2, kPieces}) {
    SCOPED_TRACE(stopAt);
    PieceProgress progress(stopAt);
    EXPECT_THROW(RunReport(progress, folder.path(), kPieceSize), RunStopped);
    EXPECT_EQ(progress.pieces, stopAt);
    EXPECT_TRUE(progress.done.empty());
    EXPECT_EQ(folder.ListNames(), std::vector<std::string>{"big.3do"});
  }
}

// A run that ends on a failure of its own, such as memory running out
// where no input file is to blame (here in what the front end does between
// files), leaves no report and no temporary file either.
TEST(RunReportTest, RunThatFailsLeavesNoReport) {
  TempFolder folder;
  folder.Write("a.3do", Block(Names({"abc"})));
  folder.Write("b.3do", Block(Names({"def"})));
  folder.Write("strings.txt", "an old report");
  RecordingProgress progress;
  progress.onDone = [](std::string_view) { throw std::bad_alloc(); };
  EXPECT_THROW(RunReport(progress, folder.path()), std::bad_alloc);
  std::vector<std::string> left = folder.ListNames();
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{"a.3do", "b.3do"}));
}

// A file that is no regular file is written as it is: never deleted or
// replaced.
TEST(RunReportTest, ChosenFileThatIsNoRegularFileIsWrittenDirectly) {
  TempFolder folder;
  folder.Write("a.3do", Block(Names({"abc"})));
  const std::string whole = Report(folder);
#ifdef _WIN32
  const std::string device = "NUL";
#else
  const std::string device = "/dev/null";
  // A FIFO whose reader is there before the run: the report fits in its
  // buffer, read after the run.
  TempFolder elsewhere;
  elsewhere.MakeFifo("fifo");
  const int reader = ::open((elsewhere / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  RecordingProgress toFifo;
  RunReport(toFifo, folder.path(), {ReportDestination::Kind::kPath, elsewhere / "fifo"});
  std::string read(whole.size() + 1, '\0');
  read.resize(static_cast<size_t>(std::max<ssize_t>(0, ::read(reader, read.data(), read.size()))));
  ::close(reader);
  EXPECT_EQ(read, whole);
  EXPECT_EQ(elsewhere.ListNames(), std::vector<std::string>{"fifo"});
#endif
  RecordingProgress toDevice;
  RunReport(toDevice, folder.path(), {ReportDestination::Kind::kPath, device});
  EXPECT_EQ(toDevice.shown, std::vector<std::string>{"abc"});
}

#ifndef _WIN32
// A chosen file is checked and written through its folder opened once: a
// link on the way that is flipped between the opening and the check (here
// by the check's own seam) changes nothing. Opened on a safe folder, the
// report goes there, although the link then leads to the run's folder;
// opened on the run's folder, a .3do file there is refused, although the
// link then leads elsewhere. Never is an input overwritten or replaced.
TEST(RunReportTest, ChosenFileIsCheckedAndWrittenWhereItsFolderWasOpened) {
  TempFolder root;
  root.MakeFolder("models");
  root.MakeFolder("safe");
  const std::string model = Block(Names({"abc"}));
  root.Write("models/a.3do", model);
  struct Case {
    const char* what;
    const char* opened;   // where the link x leads when the folder is opened
    const char* checked;  // and from the check on
    bool refused;
  };
  const Case cases[] = {
      {"unchanged", "safe", "safe", false},
      {"flipped to the run's folder", "safe", "models", false},
      {"flipped away from the run's folder", "models", "safe", true},
  };
  TempFolder reference;
  RecordingProgress referenceProgress;
  RunReport(referenceProgress, root / "models",
            {ReportDestination::Kind::kPath, reference / "a.txt"});
  const std::string whole = reference.Read("a.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (root.Exists("x")) root.Remove("x");
    root.MakeLink("x", c.opened);
    SetTargetCheckHookForTesting([&] {
      ASSERT_EQ(::unlink((root / "x").c_str()), 0);
      root.MakeLink("x", c.checked);
    });
    RecordingProgress progress;
    bool refused = false;
    try {
      RunReport(progress, root / "models", {ReportDestination::Kind::kPath, root / "x/a.3do"});
    } catch (const ReportNotCreated& e) {
      refused = true;
      EXPECT_EQ(std::string(e.what()),
                "cannot create " + (root / "x/a.3do") + ": " + std::string(kReportIsInput));
    }
    SetTargetCheckHookForTesting({});
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(root.Read("models/a.3do"), model);
    EXPECT_EQ(root.ListNames().size(), 3u);
    EXPECT_EQ(Directory::Open(root / "models").List().size(), 1u);
    if (refused) {
      EXPECT_EQ(Directory::Open(root / "safe").List().size(), 0u);
    } else {
      EXPECT_EQ(root.Read("safe/a.3do"), whole) << "not where it was opened";
      root.Remove("safe/a.3do");
    }
  }
}
#else
// A chosen file is checked and written through its folder opened once: the
// folder, held open, cannot be renamed away meanwhile (here by the check's
// own seam), and should it be, the report still goes where it was opened,
// never into a folder put in its place.
TEST(RunReportTest, ChosenFileIsCheckedAndWrittenWhereItsFolderWasOpened) {
  TempFolder root;
  root.MakeFolder("models");
  root.MakeFolder("x");
  root.Write("models/a.3do", Block(Names({"abc"})));
  bool moved = false;
  SetTargetCheckHookForTesting([&] {
    moved = ::MoveFileExW(testing::Wide(root / "x").c_str(), testing::Wide(root / "away").c_str(),
                          0) != 0;
    if (moved) root.MakeFolder("x");
  });
  RecordingProgress progress;
  RunReport(progress, root / "models", {ReportDestination::Kind::kPath, root / "x\\a.txt"});
  SetTargetCheckHookForTesting({});
  EXPECT_FALSE(moved) << "a folder held open was renamed";
  EXPECT_TRUE(root.Exists(moved ? "away\\a.txt" : "x\\a.txt")) << "not where it was opened";
  if (moved) {
    EXPECT_FALSE(root.Exists("x\\a.txt"));
  }
}
#endif

TEST(RunReportTest, ReportThatCannotBeReplacedIsAReportError) {
  TempFolder folder;
  folder.Write("a.3do", Block(Names({"abc"})));
  folder.MakeFolder("strings.txt");
  RecordingProgress progress;
  try {
    RunReport(progress, folder.path());
    ADD_FAILURE() << "no ReportNotCreated";
  } catch (const ReportNotCreated& e) {
    // Windows refuses to delete a folder as a file: ERROR_ACCESS_DENIED.
    EXPECT_EQ(std::string(e.what()), "cannot delete " + (folder / "strings.txt") + ": " +
                                         SystemReason("Is a directory", 5));
  }
  EXPECT_EQ(progress.listed, -1) << "input was read before the report was created";
}

TEST(RunReportTest, FolderThatCannotBeOpenedIsAReportError) {
  TempFolder folder;
  RecordingProgress progress;
  try {
    RunReport(progress, folder / "missing");
    ADD_FAILURE() << "no ReportError";
  } catch (const ReportNotCreated& e) {
    // Written elsewhere, the report would still have no folder to read.
    ADD_FAILURE() << "a missing folder is not the report's own failure: " << e.what();
  } catch (const FolderNotOpened& e) {
    // Front ends tell it from a report that failed: it is the folder's.
    EXPECT_EQ(std::string(e.what()).rfind("cannot open folder " + (folder / "missing") + ": ", 0),
              0u)
        << e.what();
  } catch (const ReportError& e) {
    ADD_FAILURE() << "not a FolderNotOpened: " << e.what();
  }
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
      {"D:\\", "D:\\strings.txt"},
      {"D:/", "D:/strings.txt"},
      // The drive's current folder, which D:\ is not.
      {"D:", "D:strings.txt"},
      {"D:models", "D:models\\strings.txt"},
#else
      // A backslash is part of a POSIX name, and so is a colon.
      {"a\\b", "a\\b/strings.txt"},
      {"D:", "D:/strings.txt"},
#endif
  };
  for (const Case& c : cases) EXPECT_EQ(ReportPath(c.folder), c.path) << c.folder;
}

}  // namespace
}  // namespace strings

#include "report/shared_reading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "report/errors.h"
#include "report/run.h"
#include "report/stop_request.h"
#include "report/test_folder.h"

namespace strings {
namespace {

using namespace std::literals;
using testing::Block;
using testing::Names;
using testing::RecordingProgress;
using testing::Sections;
using testing::TempFolder;
using testing::ThreadHelpers;

// A block of count names "<prefix>0", "<prefix>1", ...
std::string ManyNames(const std::string& prefix, int count) {
  std::string region;
  for (int i = 0; i < count; ++i) region += prefix + std::to_string(i) + '\0';
  return Block(region);
}

struct RunResult {
  std::string report;
  std::vector<std::string> shown;
  std::vector<std::pair<std::string, bool>> done;
  std::vector<std::pair<std::string, std::string>> failures;
};

// A run with helpers that are busy until the run has asked busyFor times.
RunResult RunHelped(const TempFolder& folder, size_t pieceSize, int helpers, int busyFor = 0) {
  RecordingProgress progress;
  ThreadHelpers threads(helpers, busyFor);
  RunReport(progress, folder.path(), ReportDestination{}, pieceSize,
            helpers > 0 ? &threads : nullptr);
  return {folder.Read("strings.txt"), progress.shown, progress.done, progress.failures};
}

// Helpers that read the files readers gives each (AssignReadersForTesting),
// on threads of their own from the run's first file on.
class AssignedHelpers final : public RunHelpers {
 public:
  AssignedHelpers(int threads, std::vector<uint8_t> readers)
      : threads_(threads), readers_(std::move(readers)) {}
  ~AssignedHelpers() override {
    for (std::thread& thread : running_) thread.join();
  }
  bool Idle() const noexcept override { return true; }
  int64_t MinBytesPerName() const noexcept override { return 0; }
  void Offer(std::shared_ptr<HelpWanted> work) override {
    auto* shared = dynamic_cast<SharedReading*>(work.get());
    ASSERT_NE(shared, nullptr);
    shared->AssignReadersForTesting(readers_);
    for (int k = 0; k < threads_; ++k) running_.emplace_back([work] { work->Help(); });
  }

 private:
  const int threads_;
  const std::vector<uint8_t> readers_;
  std::vector<std::thread> running_;
};

// Files of every kind a run meets, many more than the files helpers may take
// ahead: the report, the names shown, the files done and why they failed are
// the same with any number of helpers and any read pieces as without help.
// Among them: files that fail in the scan, in the check of a name (refused
// there, while a helper may still be scanning the file), empty ones, and one
// that is removed once the run has begun.
TEST(SharedReadingTest, ReportIsTheSameWithAnyNumberOfHelpers) {
  TempFolder folder;
  const std::string tooLong(5000, 'a');  // longer than any lookup may be
  for (int i = 0; i < 30; ++i) {
    const std::string name = "m" + std::to_string(i) + ".3do";
    std::string bytes = std::string(static_cast<size_t>(i) * 3, '.');
    switch (i % 6) {
      case 0:
        bytes += ManyNames("n" + std::to_string(i) + "_", 300 * i + 1);
        break;
      case 1:
        bytes += Block(Names({"a", "b"})) + Block(Names({"cut"}), 50);  // runs past the end
        break;
      case 2:
        bytes += ManyNames("x", 2000) + Block(tooLong + '\0') + ManyNames("y", 2000);
        break;
      case 3:
        bytes = "";
        break;
      case 4:
        bytes += Block("in\0"s + Block(Names({"nested"})) + '\0') + "NRTSxxxx\x05";  // cut header
        break;
      default:
        bytes += std::string(70000, 'z') + Block(Names({"far"}));
    }
    folder.Write(name, bytes);
  }
  folder.Write("n0_0.mip", "");
  folder.Write("x7.srb", "");
  const RunResult alone = RunHelped(folder, kReadPieceSize, 0);
  ASSERT_NE(alone.report.find("n0_0:mip\r\n"), std::string::npos);
  ASSERT_NE(alone.report.find("x7:srb\r\n"), std::string::npos);
  ASSERT_EQ(alone.done.size(), 30u);
  ASSERT_EQ(alone.failures.size(), 20u);  // cases 1 to 4 fail
  // Helpers idle from the start, or only once the run is at file 1, 7 or 28.
  for (const auto& [helpers, busyFor] :
       std::vector<std::pair<int, int>>{{1, 0}, {2, 0}, {3, 0}, {1, 1}, {2, 7}, {1, 28}}) {
    for (const size_t pieceSize : {size_t{7}, size_t{4096}, kReadPieceSize}) {
      SCOPED_TRACE(std::to_string(helpers) + " helpers idle after " + std::to_string(busyFor) +
                   ", pieces of " + std::to_string(pieceSize));
      const RunResult helped = RunHelped(folder, pieceSize, helpers, busyFor);
      EXPECT_EQ(helped.report, alone.report);
      EXPECT_EQ(helped.shown, alone.shown);
      EXPECT_EQ(helped.done, alone.done);
      EXPECT_EQ(helped.failures, alone.failures);
    }
  }
  // Each file read by the run or the helper the test names: every helper's
  // files in a row, more than it may take ahead; every other file; at
  // random.
  std::vector<std::vector<uint8_t>> assignments = {std::vector<uint8_t>(30, 1),
                                                   std::vector<uint8_t>(30, 0)};
  for (const int helpers : {1, 2}) {
    std::vector<uint8_t> alternate(30), random(30);
    for (size_t i = 0; i < 30; ++i) {
      alternate[i] = static_cast<uint8_t>(i % static_cast<size_t>(helpers + 1));
      random[i] = static_cast<uint8_t>((i * 7919 + 13) % 31 % static_cast<size_t>(helpers + 1));
    }
    assignments.push_back(alternate);
    assignments.push_back(random);
  }
  for (const std::vector<uint8_t>& readers : assignments) {
    const int helpers = *std::ranges::max_element(readers);
    for (const size_t pieceSize : {size_t{7}, kReadPieceSize}) {
      SCOPED_TRACE(::testing::PrintToString(readers) + ", pieces of " + std::to_string(pieceSize));
      RecordingProgress progress;
      {
        AssignedHelpers threads(helpers, readers);
        RunReport(progress, folder.path(), ReportDestination{}, pieceSize, &threads);
      }
      EXPECT_EQ(folder.Read("strings.txt"), alone.report);
      EXPECT_EQ(progress.shown, alone.shown);
      EXPECT_EQ(progress.done, alone.done);
      EXPECT_EQ(progress.failures, alone.failures);
    }
  }
}

// Files cut short and written again as they were, over and over, while the
// run and its helpers read them: each file's part of the report is the
// whole file's, or its first lines and the error line, and the run ends.
TEST(SharedReadingTest, FilesCutAndWrittenAgainWhileHelpersReadThem) {
  TempFolder folder;
  const std::string bytes = testing::NumberedBlocks(400);
  // Cut inside a region, so that a file read cut fails.
  const size_t cut = bytes.find("n200_5");
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i) {
    names.push_back("m" + std::to_string(i) + ".3do");
    folder.Write(names.back(), bytes);
  }
  const std::string whole = Sections(RunHelped(folder, 4096, 0).report).at(0).second;
  ASSERT_GT(whole.size(), size_t{100000});

  const testing::CutAndRewriteLoop churn(folder, names, bytes, cut);
  const std::string errorLine = "there was an error!\r\n";
  for (int round = 0; round < 4; ++round) {
    const RunResult helped = RunHelped(folder, 4096, 2);
    const auto parts = Sections(helped.report);
    EXPECT_EQ(parts.size(), names.size());
    for (const auto& [name, lines] : parts) {
      const bool cutShort = lines.ends_with(errorLine) &&
                            whole.starts_with(lines.substr(0, lines.size() - errorLine.size()));
      EXPECT_TRUE(lines == whole || cutShort) << name << " in round " << round;
    }
  }
}

// Help is offered for files of few names for their size, which reading and
// scanning take long, not for files of many, where the run would spend
// more taking the helpers' names over than finding them itself.
TEST(SharedReadingTest, HelpIsOfferedForFilesOfFewNames) {
  struct ByDefault : ThreadHelpers {
    using ThreadHelpers::ThreadHelpers;
    int64_t MinBytesPerName() const noexcept override { return RunHelpers::MinBytesPerName(); }
  };
  struct Case {
    const char* what;
    std::string bytes;
    bool offered;
  } cases[] = {
      {"few names", std::string(5000, '.') + Block(Names({"a", "b"})), true},
      {"many names", ManyNames("n", 500), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    for (const char* name : {"a.3do", "b.3do", "c.3do", "d.3do"}) folder.Write(name, c.bytes);
    const RunResult alone = RunHelped(folder, kReadPieceSize, 0);
    ByDefault helpers(1);
    RecordingProgress progress;
    RunReport(progress, folder.path(), ReportDestination{}, kReadPieceSize, &helpers);
    EXPECT_EQ(helpers.offered().size(), c.offered ? 1u : 0u);
    EXPECT_EQ(folder.Read("strings.txt"), alone.report);
  }
}

// Waits, in the first file's start, until a helper has filled its queue.
class WaitForFullQueue : public RecordingProgress {
 public:
  explicit WaitForFullQueue(const ThreadHelpers& helpers) : helpers_(helpers) {}
  void InputStarted(std::string_view) override {
    if (waited_) return;
    waited_ = true;
    ASSERT_EQ(helpers_.offered().size(), 1u);
    const auto* shared = dynamic_cast<const SharedReading*>(helpers_.offered()[0].get());
    ASSERT_NE(shared, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (shared->MostQueuedChunksForTesting() < kQueuedChunksPerFile &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    reached = shared->MostQueuedChunksForTesting();
    // Time for a helper that did not wait to run past the bound.
    std::this_thread::sleep_for(50ms);
  }
  size_t reached = 0;

 private:
  const ThreadHelpers& helpers_;
  bool waited_ = false;
};

// Files of 200,000 names each hold many times what a helper may queue: while
// the run is held up, the helper waits with its queue full, and the report
// is whole.
TEST(SharedReadingTest, HelperWaitsWithItsQueueFullWhileTheRunIsBehind) {
  TempFolder folder;
  // Whatever the listing's order, a helper takes one of the two large files.
  folder.Write("a.3do", Block(Names({"small"})));
  folder.Write("b.3do", ManyNames("b", 200000));
  folder.Write("c.3do", ManyNames("c", 200000));
  const RunResult alone = RunHelped(folder, kReadPieceSize, 0);
  ASSERT_EQ(alone.shown.size(), 400001u);

  ThreadHelpers helpers(1);
  WaitForFullQueue progress(helpers);
  RunReport(progress, folder.path(), ReportDestination{}, kReadPieceSize, &helpers);
  EXPECT_EQ(progress.reached, kQueuedChunksPerFile);
  EXPECT_EQ(folder.Read("strings.txt"), alone.report);
  EXPECT_EQ(progress.shown, alone.shown);
  const auto* shared = dynamic_cast<const SharedReading*>(helpers.offered()[0].get());
  // The file's last chunk may go in past the bound: the helper is done then.
  EXPECT_LE(shared->MostQueuedChunksForTesting(), kQueuedChunksPerFile + 1);
}

// A helper that reads a file for a run that is asked to stop stops too,
// before the next piece it reads: the run's replay of the file ends with
// RunStopped before the file's last name, although the run itself looks at
// no request.
TEST(SharedReadingTest, HelperStopsWithTheRun) {
  TempFolder folder;
  folder.Write("a.3do", Block(Names({"a"})));
  folder.Write("b.3do", Block(Names({"b"})));
  // Many times what a helper may queue ahead of the run.
  folder.Write("c.3do", ManyNames("c", 200000));
  const Directory dir = Directory::Open(folder.path());
  const std::vector<std::string> names = {"a.3do", "b.3do", "c.3do"};
  StopRequest stop;
  SharedReading shared(dir, names, 0, kNoNameLimit, 4096, stop);
  ASSERT_TRUE(shared.ClaimForRun(0));
  std::thread helper([&] { shared.Help(); });
  // The helper takes c.3do, the first file past the run's next.
  while (shared.Wanted()) std::this_thread::yield();
  size_t replayed = 0;
  bool stopped = false;
  if (shared.ClaimForRun(1) && !shared.ClaimForRun(2)) {
    try {
      shared.Replay(
          2,
          [&](std::string_view, int64_t) {
            ++replayed;
            stop.Request();
          },
          [](int32_t, std::string_view, int32_t) {});
    } catch (const RunStopped&) {
      stopped = true;
    }
  } else {
    ADD_FAILURE() << "the helper did not take c.3do";
  }
  shared.Close();
  helper.join();
  EXPECT_TRUE(stopped);
  EXPECT_GT(replayed, 0u);
  EXPECT_LT(replayed, 200000u);
}

// However a run ends, help that comes later finds nothing to do and touches
// nothing of the run: after a run that no thread helped, and after one whose
// report could not be written, which stops it at once while helpers read.
TEST(SharedReadingTest, HelpAfterTheRunEndedDoesNothing) {
  TempFolder folder;
  for (const char* name : {"a.3do", "b.3do", "c.3do", "d.3do"}) {
    folder.Write(name, ManyNames(name, 20000));
  }
  struct Case {
    const char* what;
    int threads;
    ReportDestination destination;
    bool fails;
  };
  std::vector<Case> cases = {{"helped by no thread", 0, {}, false}};
#ifndef _WIN32
  cases.push_back({"report not written", 2, {ReportDestination::Kind::kPath, "/dev/full"}, true});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ThreadHelpers helpers(c.threads);
    RecordingProgress progress;
    bool failed = false;
    try {
      RunReport(progress, folder.path(), c.destination, kReadPieceSize, &helpers);
    } catch (const ReportError&) {
      failed = true;
    }
    EXPECT_EQ(failed, c.fails);
    ASSERT_EQ(helpers.offered().size(), 1u);
    HelpWanted& work = *helpers.offered()[0];
    EXPECT_FALSE(work.Wanted());
    work.Help();
    if (!c.fails) {
      EXPECT_EQ(progress.shown.size(), 80000u);
    }
  }
}

}  // namespace
}  // namespace strings

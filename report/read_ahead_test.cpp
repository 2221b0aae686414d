#include "report/read_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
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

// What a scan hands out, "n(name@offset)" and "b(offset)"; "!" for a
// failure.
std::string ScanBuffer(std::string_view bytes) {
  std::string events;
  if (bytes.empty()) return "!";
  const StringBlockScanner* scanning = nullptr;
  const auto onName = [&](std::string_view n) {
    events += "n(" + std::string(n) + "@" + std::to_string(scanning->nameOffset()) + ")";
  };
  const auto onBlockEnd = [&](int32_t offset, std::string_view, int32_t) {
    events += "b(" + std::to_string(offset) + ")";
  };
  // The scanner holds on to its handlers: they live as long as it.
  StringBlockScanner scanner(static_cast<int64_t>(bytes.size()), onName, onBlockEnd);
  scanning = &scanner;
  try {
    scanner.Feed(bytes);
    scanner.Finish();
  } catch (const RunFailure&) {
    events += "!";
  }
  return events;
}

// The same through ahead for file i; afterName runs after each name.
std::string ScanAhead(ReadAhead& ahead, size_t i,
                      const std::function<void(const std::string&)>& afterName = {}) {
  std::string events;
  try {
    ahead.ScanFile(
        i,
        [&](std::string_view n, int64_t offset) {
          events += "n(" + std::string(n) + "@" + std::to_string(offset) + ")";
          if (afterName) afterName(std::string(n));
        },
        [&](int32_t offset, std::string_view, int32_t) {
          events += "b(" + std::to_string(offset) + ")";
        },
        kNoNameLimit);
  } catch (const RunFailure&) {
    events += "!";
  }
  return events;
}

ReadAheadSettings MapEvery(size_t window) { return {0, 0, window}; }
ReadAheadSettings MapNone() { return {0, INT64_MAX, 1}; }

// Files many times the pieces and windows, with names longer than either,
// headers across their ends and tags inside regions that cross them (the
// scanner then has bytes read again from further back), and files that
// fail: the same calls as a scan of the whole bytes, whether the files are
// mapped in windows of any size or read in pieces of any size, and whatever
// the file before left.
TEST(ReadAheadTest, MappedOrReadGivesTheWholeBufferCalls) {
  TempFolder folder;
  std::vector<std::string> names;
  std::vector<std::string> want;
  const auto add = [&](const std::string& name, const std::string& bytes) {
    names.push_back(name);
    want.push_back(ScanBuffer(bytes));
    folder.Write(name, bytes);
  };
  std::string bytes = "NRT";
  for (int i = 0; i < 20; ++i) {
    bytes += Block(Names({std::string(i * 37, static_cast<char>('a' + i)), "x"}));
    bytes += Block("in\0"s + Block(Names({"nested"})) + '\0');
    bytes.append(static_cast<size_t>(i) * 150, '.');
  }
  add("many", bytes);
  add("cut", bytes + Block(Names({"cut"}), 50));  // runs past the end
  add("empty", "");
  add("one", Block(Names({"one"})));
  names.push_back("missing");
  want.push_back("!");
#ifndef _WIN32
  folder.MakeFifo("fifo");
  names.push_back("fifo");
  want.push_back("!");
#endif
  add("again", bytes);
  ASSERT_TRUE(want[1].ends_with("n(cut@" + std::to_string(bytes.size() + 12) + ")!"));
  ASSERT_GT(bytes.size(), size_t{3 * 4096});

  const Directory dir = Directory::Open(folder.path());
  std::vector<std::pair<size_t, ReadAheadSettings>> cases;
  for (const size_t window : {size_t{1}, size_t{5}, size_t{4095}, size_t{4097}, size_t{10000}}) {
    cases.emplace_back(kReadPieceSize, MapEvery(window));
  }
  for (const size_t pieceSize : {size_t{1}, size_t{7}, size_t{4096}}) {
    cases.emplace_back(pieceSize, MapNone());
  }
  for (const auto& [pieceSize, settings] : cases) {
    SCOPED_TRACE("windows of " + std::to_string(settings.mapWindow) + ", pieces of " +
                 std::to_string(pieceSize) + (settings.mapFrom == 0 ? ", mapped" : ", read"));
    ReadAhead ahead(dir, names, 0, pieceSize, settings);
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(ScanAhead(ahead, i), want[i]) << names[i];
  }
}

// Asked to stop, the scan stops before the next piece or window, also in a
// long stretch without names: here at the end of an empty block, with the
// file's one name far behind it.
TEST(ReadAheadTest, StopsBeforeTheNextPiece) {
  TempFolder folder;
  folder.Write("long", Block("") + std::string(100000, '.') + Block(Names({"far"})));
  const Directory dir = Directory::Open(folder.path());
  const std::vector<std::string> names = {"long"};
  for (const auto& [pieceSize, settings] :
       {std::pair{size_t{64}, MapNone()}, std::pair{size_t{64}, MapEvery(4096)}}) {
    SCOPED_TRACE(settings.mapFrom == 0 ? "mapped" : "read");
    StopRequest stop;
    ReadAhead ahead(dir, names, 0, pieceSize, settings, stop);
    std::string events;
    EXPECT_THROW(ahead.ScanFile(
                     0, [&](std::string_view n, int64_t) { events += "n(" + std::string(n) + ")"; },
                     [&](int32_t offset, std::string_view, int32_t) {
                       events += "b(" + std::to_string(offset) + ")";
                       stop.Request();
                     },
                     kNoNameLimit),
                 RunStopped);
    EXPECT_EQ(events, "b(12)");
  }
}

// A scan left half way, by a failure of the scan or of what takes its
// names, leaves the rest of its file behind: the next file gets its own
// calls. The run may also stop before the reader has read every file.
TEST(ReadAheadTest, FileLeftHalfWayLeavesTheNextOneWhole) {
  TempFolder folder;
  std::string bytes;
  for (int i = 0; i < 200; ++i) bytes += Block(Names({"n" + std::to_string(i)})) + "....";
  const std::vector<std::string> names = {"a", "b", "c", "d"};
  for (const std::string& name : names) folder.Write(name, bytes);
  const std::string whole = ScanBuffer(bytes);
  const Directory dir = Directory::Open(folder.path());
  for (const ReadAheadSettings& settings : {MapEvery(64), MapNone()}) {
    ReadAhead ahead(dir, names, 0, 64, settings);
    EXPECT_EQ(ScanAhead(ahead, 0,
                        [](const std::string& name) {
                          if (name == "n3") throw RunFailure("refused");
                        }),
              whole.substr(0, whole.find(')', whole.find("n(n3@")) + 1) + "!")
        << "the names up to n3";
    EXPECT_EQ(ScanAhead(ahead, 1), whole);
    struct Thrown {};
    EXPECT_THROW(ScanAhead(ahead, 2, [](const std::string&) { throw Thrown{}; }), Thrown);
    EXPECT_EQ(ScanAhead(ahead, 3), whole);
  }
  // Stopped with files unread and the ring full.
  ReadAhead stopped(dir, names, 0, 64, MapEvery(64));
  EXPECT_EQ(ScanAhead(stopped, 0), whole);
}

// The file changes after the scan has begun: judged against its length
// when it was opened. Growing adds nothing; cut short, it fails after the
// names handed out before, also where a window then reads past its end
// (the system faults there) and the process goes on; cut and written again
// as it was, it is read as it is when each window or piece is touched.
TEST(ReadAheadTest, FileIsJudgedAgainstItsLengthWhenOpened) {
  TempFolder folder;
  const std::string bytes = Block(Names({"first", "second"})) + std::string(20000, '.') +
                            Block(Names({"third", "fourth"}));
  const std::string whole = ScanBuffer(bytes);
  const std::vector<std::string> names = {"grows", "shrinks", "shrinks-in-page", "regrows"};
  const Directory dir = Directory::Open(folder.path());
  std::vector<std::pair<size_t, ReadAheadSettings>> cases = {{8, MapNone()}};
#ifndef _WIN32
  // Windows maps nothing: a file of one piece would be read whole before
  // its first name.
  cases.emplace_back(kReadPieceSize, MapEvery(3 * 4096));
  cases.emplace_back(kReadPieceSize, MapEvery(100000));
#endif
  for (const auto& [pieceSize, settings] : cases) {
    SCOPED_TRACE(settings.mapFrom == 0 ? "mapped" : "read");
    for (const std::string& name : names) folder.Write(name, bytes);
    ReadAhead ahead(dir, names, 0, pieceSize, settings);
    const auto once = [&](std::function<void()> change) {
      return [change = std::move(change), done = false](const std::string&) mutable {
        if (!done) change();
        done = true;
      };
    };
    EXPECT_EQ(ScanAhead(ahead, 0, once([&] { folder.Append("grows", bytes); })), whole);
    const std::string shrunk =
        ScanAhead(ahead, 1, once([&] { folder.Write("shrinks", bytes.substr(0, 24)); }));
    EXPECT_TRUE(shrunk.starts_with("n(first@12)") && shrunk.ends_with("!")) << shrunk;
    EXPECT_EQ(shrunk.find("third"), std::string::npos) << shrunk;
    const std::string shrunkInPage =
        ScanAhead(ahead, 2, once([&] { folder.Write("shrinks-in-page", bytes.substr(0, 4000)); }));
    EXPECT_TRUE(shrunkInPage.starts_with("n(first@12)") && shrunkInPage.ends_with("!"))
        << shrunkInPage;
    EXPECT_EQ(ScanAhead(ahead, 3, once([&] {
                          folder.Write("regrows", "");
                          folder.Write("regrows", bytes);
                        })),
              whole);
  }
}

// A view of a file cut short reads 0x00 where the file lost its pages, and
// tells, while a thread uses it; the process goes on.
TEST(MappedBytesTest, PagesLostWhileInUseReadAsZero) {
  TempFolder folder;
  const std::string bytes(5 * 4096 + 100, 'x');
  folder.Write("file", bytes);
  const Directory dir = Directory::Open(folder.path());
  InputFile input(dir, "file");
  MappedBytes view(input, 100, bytes.size() - 100);
#ifdef _WIN32
  EXPECT_TRUE(view.bytes().empty()) << "nothing is mapped on Windows";
#else
  ASSERT_EQ(view.bytes().size(), bytes.size() - 100);
  EXPECT_EQ(view.bytes(), bytes.substr(100));
  EXPECT_FALSE(view.lost());
  EXPECT_FALSE(input.ShorterThan(static_cast<int64_t>(bytes.size())));
  std::filesystem::resize_file(folder / "file", 10);
  EXPECT_TRUE(input.ShorterThan(static_cast<int64_t>(bytes.size())));
  std::string seen;
  {
    const MappedBytes::InUse use(view);
    seen.assign(view.bytes());
  }
  EXPECT_TRUE(view.lost());
  EXPECT_EQ(seen, std::string(seen.size(), '\0'));
#endif
}

// A run that reads ahead gives the report, the names shown and the files
// done and failed of a run that does not, whether it maps its files or
// reads them, and from whichever file it starts reading ahead.
TEST(ReadAheadTest, ReportIsTheSameReadAhead) {
  struct Ahead : RunHelpers {
    explicit Ahead(ReadAheadSettings settings) : settings(settings) {}
    bool Idle() const noexcept override { return false; }
    void Offer(std::shared_ptr<HelpWanted>) override {}
    std::optional<ReadAheadSettings> ReadsAhead() const noexcept override { return settings; }
    ReadAheadSettings settings;
  };
  TempFolder folder;
  for (int i = 0; i < 24; ++i) {
    std::string bytes = std::string(static_cast<size_t>(i) * 300, '.');
    switch (i % 4) {
      case 0: {
        std::string region;
        for (int k = 0; k < 100 * i + 1; ++k) region += "n" + std::to_string(k) + '\0';
        bytes += Block(region);
        break;
      }
      case 1:
        bytes += Block(Names({"a", "b"})) + Block(Names({"cut"}), 50);  // runs past the end
        break;
      case 2:
        bytes = "";
        break;
      default:
        bytes += Block(Names({"x" + std::to_string(i), "n1"})) + std::string(9000, 'z');
    }
    folder.Write("m" + std::to_string(i) + ".3do", bytes);
  }
  folder.Write("n1.mip", "");
  const auto run = [&](RunHelpers* helpers) {
    RecordingProgress progress;
    RunReport(progress, folder.path(), ReportDestination{}, 4096, helpers);
    return std::tuple(folder.Read("strings.txt"), progress.shown, progress.done, progress.failures);
  };
  const auto alone = run(nullptr);
  ASSERT_NE(std::get<0>(alone).find("n1:mip\r\n"), std::string::npos);
  for (const int64_t startFrom : {0, 5000, 60000}) {
    for (const ReadAheadSettings& settings : {MapEvery(4096), MapEvery(5000), MapNone()}) {
      SCOPED_TRACE("from " + std::to_string(startFrom) + ", windows of " +
                   std::to_string(settings.mapWindow));
      Ahead ahead(settings);
      ahead.settings.startFrom = startFrom;
      EXPECT_EQ(run(&ahead), alone);
    }
  }
}

// Files cut short and written again as they were, over and over, while the
// run maps them: the system faults where a window reads past a file's end
// meanwhile, and the run goes on to the end, every file with its part. What
// a part holds is what the run saw, which no one can tell for a file that
// changes as it is read: a page that the file has again by the time the
// scan touches it is read, one that it has not reads as 0x00 and fails the
// file. Once the files stay as they are, a run reports them whole.
TEST(ReadAheadTest, FilesCutAndWrittenAgainWhileMapped) {
  struct Ahead : RunHelpers {
    bool Idle() const noexcept override { return false; }
    void Offer(std::shared_ptr<HelpWanted>) override {}
    std::optional<ReadAheadSettings> ReadsAhead() const noexcept override {
      return MapEvery(3 * 4096);
    }
  } ahead;
  TempFolder folder;
  const std::string bytes = testing::NumberedBlocks(200);
  const size_t cut = bytes.find("n100_5");  // inside a region
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i) {
    names.push_back("m" + std::to_string(i) + ".3do");
    folder.Write(names.back(), bytes);
  }
  const auto run = [&] {
    RecordingProgress progress;
    RunReport(progress, folder.path(), ReportDestination{}, 4096, &ahead);
    return Sections(folder.Read("strings.txt"));
  };
  const std::string whole = run().at(0).second;
  ASSERT_GT(whole.size(), size_t{50000});

  {
    const testing::CutAndRewriteLoop churn(folder, names, bytes, cut);
    for (int round = 0; round < 6; ++round) {
      const auto parts = run();
      ASSERT_EQ(parts.size(), names.size());
      for (size_t i = 0; i < parts.size(); ++i) EXPECT_EQ(parts[i].first, names[i]);
    }
  }
  for (const auto& [name, lines] : run()) EXPECT_EQ(lines, whole) << name;
}

}  // namespace
}  // namespace strings

#include "ui/shared/throttled_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/errors.h"
#include "report/test_folder.h"

namespace strings {
namespace {

using Clock = ThrottledNames::Clock;

// A clock the test moves by hand, and how often it was read.
Clock::time_point fakeNow{std::chrono::seconds(1000)};
int clockReads = 0;
Clock::time_point FakeNow() {
  ++clockReads;
  return fakeNow;
}

class ThrottledNamesTest : public ::testing::Test {
 protected:
  ThrottledNamesTest() {
    fakeNow = Clock::time_point{std::chrono::seconds(1000)};
    clockReads = 0;
  }

  // Reports names "<prefix>1" .. "<prefix><count>".
  void Report(const std::string& prefix, int count) {
    for (int i = 1; i <= count; ++i) names_.ShowName(prefix + std::to_string(i));
  }

  std::vector<std::string> shown_;
  ThrottledNames names_{[this](std::string_view name) { shown_.emplace_back(name); }, &FakeNow};
};

TEST_F(ThrottledNamesTest, FirstNameShowsAtOnceAndTheRestWaitForTheNextFrame) {
  Report("a", 1);
  EXPECT_EQ(shown_, std::vector<std::string>{"a1"});
  // However many names follow within the frame, none is shown.
  Report("b", 10 * ThrottledNames::kNamesPerClockCheck);
  EXPECT_EQ(shown_, std::vector<std::string>{"a1"});
  names_.Finish();
  EXPECT_EQ(shown_, (std::vector<std::string>{"a1", "b640"}));
}

TEST_F(ThrottledNamesTest, AfterAFrameTheNextClockCheckShowsTheLatestName) {
  Report("a", 1);
  fakeNow += ThrottledNames::kFrame;
  // The clock is next read at the 64th name after the first.
  Report("b", ThrottledNames::kNamesPerClockCheck - 1);
  EXPECT_EQ(shown_.size(), 1u);
  Report("c", 1);
  EXPECT_EQ(shown_, (std::vector<std::string>{"a1", "c1"}));
  // Just short of the next frame: nothing more.
  fakeNow += ThrottledNames::kFrame - std::chrono::microseconds(1);
  Report("d", ThrottledNames::kNamesPerClockCheck);
  EXPECT_EQ(shown_.size(), 2u);
}

TEST_F(ThrottledNamesTest, EndOfAnInputFileShowsTheLatestNameWhenAFrameHasPassed) {
  Report("a", 2);
  names_.InputDone("x.3do", false);
  EXPECT_EQ(shown_, std::vector<std::string>{"a1"});
  fakeNow += ThrottledNames::kFrame;
  names_.InputDone("y.3do", true);
  EXPECT_EQ(shown_, (std::vector<std::string>{"a1", "a2"}));
  // Nothing new since: nothing is shown again, at a file's end or the run's.
  fakeNow += ThrottledNames::kFrame;
  names_.InputDone("z.3do", false);
  names_.Finish();
  EXPECT_EQ(shown_.size(), 2u);
}

TEST_F(ThrottledNamesTest, RunWithoutNamesShowsNothing) {
  names_.InputDone("x.3do", true);
  fakeNow += ThrottledNames::kFrame;
  names_.InputDone("y.3do", false);
  names_.Finish();
  EXPECT_TRUE(shown_.empty());
}

TEST_F(ThrottledNamesTest, NamesKeepTheirBytes) {
  const std::string name("caf\xE9\x01 x", 7);
  names_.ShowName(name);
  EXPECT_EQ(shown_, std::vector<std::string>{name});
}

TEST_F(ThrottledNamesTest, ClockIsNotReadForEveryName) {
  constexpr int kNames = 100000;
  Report("n", kNames);
  EXPECT_LE(clockReads, kNames / ThrottledNames::kNamesPerClockCheck + 1);
  EXPECT_GE(clockReads, 1);
}

// The pulse keeps a window that runs the report answering its window system:
// once a frame at most, after the name due at the same check, and all
// through stretches of the run that report no name.
TEST(ThrottledNamesPulseTest, PulsesOnceAFrameWithOrWithoutNames) {
  fakeNow = Clock::time_point{std::chrono::seconds(1000)};
  std::vector<std::string> events;
  ThrottledNames names(
      [&](std::string_view name) { events.push_back("show " + std::string(name)); },
      [&] { events.emplace_back("pulse"); }, &FakeNow);
  using Events = std::vector<std::string>;

  names.InputListed(3);
  EXPECT_EQ(events, Events{"pulse"});
  // Within the frame nothing pulses again, at a file's start or end.
  names.InputStarted("a.3do");
  names.InputDone("a.3do", true);
  EXPECT_EQ(events, Events{"pulse"});

  // A file without names, a frame later: the pulse alone.
  fakeNow += ThrottledNames::kFrame;
  names.InputStarted("b.3do");
  EXPECT_EQ(events, (Events{"pulse", "pulse"}));
  names.InputDone("b.3do", false);
  EXPECT_EQ(events.size(), 2u);

  // The first name shows at once, though the pulse waits for its frame.
  names.InputStarted("c.3do");
  names.ShowName("n1");
  EXPECT_EQ(events, (Events{"pulse", "pulse", "show n1"}));
  // A frame later, the 64th name after it: the latest name, then the pulse.
  fakeNow += ThrottledNames::kFrame;
  for (int i = 2; i <= ThrottledNames::kNamesPerClockCheck + 1; ++i) {
    // Appended, not "n" + ...: g++ 12 -O2 warns falsely (-Wrestrict) on that.
    std::string name = "n";
    name += std::to_string(i);
    names.ShowName(name);
  }
  EXPECT_EQ(events, (Events{"pulse", "pulse", "show n1", "show n65", "pulse"}));
  names.InputDone("c.3do", false);
  names.Finish();
  EXPECT_EQ(events.size(), 5u);
}

// Inside one long file that holds no name, the pieces the run reads keep the
// pulse going, once a frame; the run stops at the request the window gave.
TEST(ThrottledNamesPulseTest, PiecesOfALongFilePulseOnceAFrame) {
  fakeNow = Clock::time_point{std::chrono::seconds(1000)};
  int pulses = 0;
  ThrottledNames names([](std::string_view) { ADD_FAILURE() << "a name shown"; }, [&] { ++pulses; },
                       &FakeNow);
  EXPECT_EQ(names.stopRequest(), nullptr);
  StopRequest stop;
  names.StopWith(stop);
  EXPECT_EQ(names.stopRequest(), &stop);

  names.InputStarted("big.3do");
  EXPECT_EQ(pulses, 1);
  for (int piece = 0; piece < 10; ++piece) names.ReadingPiece();
  EXPECT_EQ(pulses, 1);
  fakeNow += ThrottledNames::kFrame;
  names.ReadingPiece();
  EXPECT_EQ(pulses, 2);
  names.ReadingPiece();
  EXPECT_EQ(pulses, 2);
}

// What a window tells from it once a run has failed: whether part of the
// report was written.
TEST(ThrottledNamesRunTest, KnowsWhetherTheRunCreatedItsReport) {
  testing::TempFolder folder;
  folder.Write("a.3do", testing::Block(testing::Names({"abc"})));
  const struct {
    const char* what;
    std::string folder;
    bool reportInTheWay;
    bool created;
  } cases[] = {
      {"a run that ends", folder.path(), false, true},
      {"a report that cannot be replaced", folder.path(), true, false},
      {"a folder that cannot be opened", folder / "missing", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.reportInTheWay) {
      folder.Remove("strings.txt");
      folder.MakeFolder("strings.txt");
    }
    ThrottledNames progress([](std::string_view) {});
    try {
      RunReport(progress, c.folder);
    } catch (const ReportError&) {
    }
    EXPECT_EQ(progress.reportCreated(), c.created);
  }
}

}  // namespace
}  // namespace strings

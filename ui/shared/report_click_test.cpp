#include "ui/shared/report_click.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "report/errors.h"
#include "report/test_folder.h"

namespace strings {
namespace {

using testing::Block;
using testing::Heading;
using testing::Names;
using testing::TempFolder;
using Events = std::vector<std::string>;

// A window that writes down what the click asks of it and answers from a
// script: each box and each dialog takes the next answer of its kind, and
// with none left the user closes it.
class ScriptedWindow final : public ReportWindow {
 public:
  explicit ScriptedWindow(ReportClick& click) : click_(click) {}

  void ShowName(std::string_view name) override {
    EXPECT_TRUE(click_.busy());
    events.push_back("name " + std::string(name));
  }
  void AnswerDesktop() override {
    EXPECT_TRUE(click_.busy());
    if (closeOnDesktop || (closeWhen && closeWhen())) click_.RequestClose();
  }
  bool ShowOutcome(const RunOutcome& outcome) override {
    EXPECT_TRUE(click_.busy());
    events.push_back(std::string(outcome.title()) + ": " + outcome.text());
    return Next(boxAnswers).value_or(false);
  }
  std::optional<SaveChoice> AskWhereToSave(bool first) override {
    EXPECT_TRUE(click_.busy());
    events.push_back(first ? "ask first" : "ask again");
    return Next(choices).value_or(std::nullopt);
  }

  Events events;
  // Whether each box's offer is taken.
  std::deque<bool> boxAnswers;
  std::deque<std::optional<SaveChoice>> choices;
  // The window system asks the window to close during a run.
  bool closeOnDesktop = false;
  // ... when this says so.
  std::function<bool()> closeWhen;
  // Called as the answer of a box or dialog is given: the user closes the
  // window while it is up.
  std::function<void()> onAnswer;

 private:
  template <typename T>
  std::optional<T> Next(std::deque<T>& answers) {
    if (onAnswer) onAnswer();
    if (answers.empty()) return std::nullopt;
    T answer = std::move(answers.front());
    answers.pop_front();
    return answer;
  }

  ReportClick& click_;
};

std::string Offer(const std::string& report, const std::string& why) {
  return "Report failed: The report " + report + " could not be made.\n\n" + why +
         "\n\nSave the report elsewhere?";
}

class ReportClickTest : public ::testing::Test {
 protected:
  ReportClickTest() {
    folder_.Write("a.3do", Block(Names({"a", "b"})));
    reportLines_ = Heading("a.3do") + "a:3do\r\nb" + std::string(testing::kNoMatch) + "\r\n";
  }

  // strings.txt cannot be replaced: a folder of that name with something in it.
  void LockReport() {
    folder_.MakeFolder("strings.txt");
    folder_.Write("strings.txt/keep", "x");
  }

  // Why the report at destination cannot be created, as the run words it.
  std::string NotCreatedWhy(ReportDestination::Kind kind, const std::string& path) {
    testing::RecordingProgress progress;
    try {
      RunReport(progress, folder_.path(), ReportDestination{kind, path});
    } catch (const ReportNotCreated& e) {
      return e.what();
    }
    ADD_FAILURE() << "the report was created";
    return "";
  }

  TempFolder folder_;
  TempFolder elsewhere_;
  ReportClick click_{folder_.path()};
  std::string reportLines_;
};

TEST_F(ReportClickTest, RunShowsNamesThenTheDoneBox) {
  ScriptedWindow window(click_);
  EXPECT_FALSE(click_.busy());
  EXPECT_EQ(click_.Run(window), ReportClick::End::kOver);
  EXPECT_FALSE(click_.busy());
  // The first name at once, the last one as the run ends.
  EXPECT_EQ(window.events, (Events{"name a", "name b", "Ready: Done"}));
  EXPECT_TRUE(folder_.Read("strings.txt").starts_with(reportLines_));
}

// The offer of a report that cannot be created, answered each way a user
// can: each ends the click with nothing written where it was not asked for.
TEST_F(ReportClickTest, OfferOfAReportNotCreatedEndsAsTheUserAnswers) {
  LockReport();
  const std::string why = NotCreatedWhy(ReportDestination::Kind::kFolder, "");
  const std::string missing = elsewhere_ / "missing/report.txt";
  const std::string chosen = elsewhere_ / "report.txt";
  const std::string missingWhy = NotCreatedWhy(ReportDestination::Kind::kPath, missing);
  const std::string offer = Offer("strings.txt", why);
  struct Case {
    const char* label;
    std::deque<bool> boxAnswers;
    std::deque<std::optional<SaveChoice>> choices;
    Events events;
  } cases[] = {
      {"offer declined", {false}, {}, {offer}},
      {"dialog cancelled", {true}, {std::nullopt}, {offer, "ask first"}},
      {"a choice the window refuses, then declined",
       {true, false},
       {SaveChoice{"x?y.txt", "no such name here"}},
       {offer, "ask first", Offer("x?y.txt", "cannot create x?y.txt: no such name here")}},
      {"a choice that cannot be created either, then declined",
       {true, false},
       {SaveChoice{missing, ""}},
       {offer, "ask first", Offer(missing, missingWhy)}},
      {"a choice taken",
       {true},
       {SaveChoice{chosen, ""}},
       {offer, "ask first", "name a", "name b", "Ready: Done"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedWindow window(click_);
    window.boxAnswers = std::move(c.boxAnswers);
    window.choices = std::move(c.choices);
    EXPECT_EQ(click_.Run(window), ReportClick::End::kOver);
    EXPECT_EQ(window.events, c.events);
    EXPECT_TRUE(window.boxAnswers.empty() && window.choices.empty());
    EXPECT_EQ(folder_.Read("strings.txt/keep"), "x");
  }
  EXPECT_TRUE(elsewhere_.Read("report.txt").starts_with(reportLines_));
  EXPECT_FALSE(elsewhere_.Exists("missing"));
}

// After a refused or failed choice the dialog starts from the last one; a new
// click starts from the suggestion again.
TEST_F(ReportClickTest, DialogStartsAfreshInEachClick) {
  LockReport();
  for (int click = 0; click < 2; ++click) {
    ScriptedWindow window(click_);
    window.boxAnswers = {true, true, false};
    window.choices = {SaveChoice{"a", "refused"}, SaveChoice{"b", "refused"}};
    click_.Run(window);
    ASSERT_EQ(window.events.size(), 5u);
    EXPECT_EQ(window.events[1], "ask first");
    EXPECT_EQ(window.events[3], "ask again");
  }
}

// A close request during a run stops the run where it next looks: it shows
// no more names, leaves no report, old or cut, nor its temporary file, and no
// box comes up. The next click is a click like any other.
TEST_F(ReportClickTest, CloseDuringARunStopsItAndShowsNoBox) {
  folder_.Write("strings.txt", "an old report");
  ScriptedWindow window(click_);
  // The first answer to the desktop comes once the input is listed.
  window.closeOnDesktop = true;
  EXPECT_EQ(click_.Run(window), ReportClick::End::kCloseRequested);
  EXPECT_EQ(window.events, Events{});
  EXPECT_EQ(folder_.ListNames(), std::vector<std::string>{"a.3do"});
  EXPECT_FALSE(click_.busy());

  ScriptedWindow again(click_);
  EXPECT_EQ(click_.Run(again), ReportClick::End::kOver);
  EXPECT_EQ(again.events.back(), "Ready: Done");
}

// A close request that comes as the run ends, once its report is in place:
// the report is whole, and no box comes up.
TEST_F(ReportClickTest, CloseAsTheRunEndsShowsNoBox) {
  ScriptedWindow window(click_);
  window.closeWhen = [this] { return folder_.Exists("strings.txt"); };
  EXPECT_EQ(click_.Run(window), ReportClick::End::kCloseRequested);
  EXPECT_EQ(window.events, (Events{"name a", "name b"}));
  EXPECT_TRUE(folder_.Read("strings.txt").starts_with(reportLines_));
}

// A close request while a box or a dialog of the offer is up: whatever the
// user answered there, nothing more comes, and nothing is written.
TEST_F(ReportClickTest, CloseDuringTheOfferEndsTheClick) {
  LockReport();
  const std::string chosen = elsewhere_ / "report.txt";
  for (const int closeAt : {1, 2}) {
    SCOPED_TRACE(closeAt);
    ScriptedWindow window(click_);
    window.boxAnswers = {true};
    window.choices = {SaveChoice{chosen, ""}};
    int answers = 0;
    window.onAnswer = [&] {
      if (++answers == closeAt) click_.RequestClose();
    };
    EXPECT_EQ(click_.Run(window), ReportClick::End::kCloseRequested);
    EXPECT_EQ(window.events.size(), static_cast<size_t>(closeAt));
    EXPECT_FALSE(elsewhere_.Exists("report.txt"));
  }
}

}  // namespace
}  // namespace strings

#include "ui/shared/run_outcome.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "report/errors.h"
#include "report/report_file.h"
#include "report/test_folder.h"

namespace strings {
namespace {

using testing::Block;
using testing::Names;
using testing::TempFolder;
using Kind = RunOutcome::Kind;

// Why a run over folder throws ReportError, as the run itself words it.
std::string ReportErrorOf(const std::string& folder) {
  testing::RecordingProgress progress;
  try {
    RunReport(progress, folder);
  } catch (const ReportError& e) {
    return e.what();
  }
  ADD_FAILURE() << "the run over " << folder << " did not fail";
  return "";
}

// Every way a window's run ends, each with the exact text the windows show.
// A run that fails while it shows a name stands for one that fails with the
// report written in part, or for anything else that stops it.
TEST(RunOutcomeTest, EachEndHasItsTitleTextAndOffer) {
  TempFolder root;
  root.MakeFolder("models");
  root.Write("models/a.3do", Block(Names({"a", "b"})));
  root.MakeFolder("empty");
  root.MakeFolder("locked");
  root.Write("locked/a.3do", Block(Names({"a"})));
  // A folder named strings.txt, with something in it, cannot be replaced.
  root.MakeFolder("locked/strings.txt");
  root.Write("locked/strings.txt/keep", "x");
  const std::string models = root / "models";
  const std::string locked = root / "locked";
  const std::string gone = root / "gone";
  const std::string lockedWhy = ReportErrorOf(locked);
  const std::string goneWhy = ReportErrorOf(gone);
  const std::string name(kReportFileName);

  struct Case {
    const char* label;
    std::string folder;
    // Called as the run shows its first name.
    std::function<void()> onName;
    Kind kind;
    std::string title;
    std::string text;
  } cases[] = {
      {"done", models, nullptr, Kind::kDone, "Ready", "Done"},
      {"no input file", root / "empty", nullptr, Kind::kDone, "Ready", "Done"},
      {"report not created", locked, nullptr, Kind::kNotCreated, "Report failed",
       "The report strings.txt could not be made.\n\n" + lockedWhy +
           "\n\nSave the report elsewhere?"},
      {"folder not opened", gone, nullptr, Kind::kNotMade, "Report failed",
       "The report strings.txt could not be made.\n\n" + goneWhy},
      {"report failed once written", models,
       [] { throw ReportError("cannot write strings.txt: disk full"); }, Kind::kIncomplete,
       "Report failed",
       "The report strings.txt could not be finished; what it holds is incomplete.\n\n"
       "cannot write strings.txt: disk full"},
      {"stopped by something else", models, [] { throw std::runtime_error("out of luck"); },
       Kind::kStopped, "Report failed",
       "The run stopped before strings.txt was finished.\n\nout of luck"},
      {"stopped by no std::exception", models, [] { throw 7; }, Kind::kStopped, "Report failed",
       "The run stopped before the report was finished."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ThrottledNames progress([&](std::string_view) {
      if (c.onName) c.onName();
    });
    const RunOutcome outcome = RunAndTell(progress, c.folder, ReportDestination(), name);
    EXPECT_EQ(outcome.kind(), c.kind);
    EXPECT_EQ(outcome.title(), c.title);
    EXPECT_EQ(outcome.text(), c.text);
    EXPECT_EQ(outcome.offersElsewhere(), c.kind == Kind::kNotCreated);
  }
  // The failed runs changed nothing of what the folders held.
  EXPECT_EQ(root.Read("locked/strings.txt/keep"), "x");
  EXPECT_FALSE(root.Exists("gone"));
}

// A report named by a path elsewhere is named so in every text, its bytes
// as they are.
TEST(RunOutcomeTest, TextsNameTheReportAsGiven) {
  const std::string name =
      "My Mods/r\xC3\xA4"
      "der \xE9.txt";
  EXPECT_EQ(std::string(RunOutcome(Kind::kNotCreated, name, "why").text()),
            "The report " + name + " could not be made.\n\nwhy\n\nSave the report elsewhere?");
  EXPECT_EQ(std::string(RunOutcome(Kind::kIncomplete, name, "why").text()),
            "The report " + name + " could not be finished; what it holds is incomplete.\n\nwhy");
  EXPECT_EQ(std::string(RunOutcome(Kind::kStopped, name, "why").text()),
            "The run stopped before " + name + " was finished.\n\nwhy");
}

}  // namespace
}  // namespace strings

// How a window's run of the report ended, and what the windows say about it.
// Both windows show these texts as they are: bytes, which each window decodes
// as its system decodes file names.
#ifndef STRINGS_UI_SHARED_RUN_OUTCOME_H_
#define STRINGS_UI_SHARED_RUN_OUTCOME_H_

#include <string>
#include <string_view>

#include "report/run.h"
#include "ui/shared/throttled_names.h"

namespace strings {

// The titles and fixed texts of the boxes that end a run.
inline constexpr char kDoneTitle[] = "Ready";
inline constexpr char kDoneText[] = "Done";
inline constexpr char kFailedTitle[] = "Report failed";
// Closes the text of a report that could not be created.
inline constexpr char kSaveElsewhereQuestion[] = "Save the report elsewhere?";
// The text of a run that stopped where not even its reason could be put
// into words (memory ran out).
inline constexpr char kStoppedUntoldText[] = "The run stopped before the report was finished.";

class RunOutcome {
 public:
  enum class Kind {
    kDone,        // the report is whole
    kNotCreated,  // nothing was written: the same run into another file may succeed
    kNotMade,     // the run ended before it created the report (its folder would not open)
    kIncomplete,  // the report was created, then failed: what it holds is incomplete
    kStopped,     // something other than the report stopped the run
  };

  // A run that wrote its whole report.
  RunOutcome() noexcept = default;
  // A run that ended as kind, for why, with the report named reportName.
  // REQUIRES: kind is not kDone. Throws std::bad_alloc.
  RunOutcome(Kind kind, std::string_view reportName, std::string_view why);
  // A stopped run whose reason could not be put into words.
  static RunOutcome StoppedUntold() noexcept;

  Kind kind() const noexcept { return kind_; }
  // The box's title and text: kDoneTitle and kDoneText for a done run; else
  // kFailedTitle and a text that names the report and gives the reason. The
  // text of kNotCreated ends with kSaveElsewhereQuestion.
  const char* title() const noexcept { return kind_ == Kind::kDone ? kDoneTitle : kFailedTitle; }
  const char* text() const noexcept;
  // Whether the window offers to save the report elsewhere.
  bool offersElsewhere() const noexcept { return kind_ == Kind::kNotCreated; }

 private:
  Kind kind_ = Kind::kDone;
  // Empty for a done run and an untold stop.
  std::string text_;
};

// Runs the report over folder into destination with progress, on this
// thread, and says how it ended, naming the report reportName. Whatever the
// run throws ends in the outcome.
RunOutcome RunAndTell(ThrottledNames& progress, const std::string& folder,
                      const ReportDestination& destination, std::string_view reportName) noexcept;

}  // namespace strings

#endif  // STRINGS_UI_SHARED_RUN_OUTCOME_H_

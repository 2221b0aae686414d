/*
 * Turns how a report run ended into the title and text a window shows. RunAndTell runs the report,
 * sorts what it throws into a RunOutcome kind, and builds the text from the report name and the
 * error's message. text() falls back to fixed strings when none was built.
 */
#include "ui/shared/run_outcome.h"

#include <exception>

#include "report/errors.h"

namespace strings {

RunOutcome::RunOutcome(Kind kind, std::string_view reportName, std::string_view why) : kind_(kind) {
  const std::string name(reportName);
  switch (kind) {
    case Kind::kDone:
      break;
    // Only this kind ends with the save-elsewhere question, matching offersElsewhere().
    case Kind::kNotCreated:
      text_ = "The report " + name + " could not be made.\n\n" + std::string(why) + "\n\n" +
              kSaveElsewhereQuestion;
      break;
    case Kind::kNotMade:
      text_ = "The report " + name + " could not be made.\n\n" + std::string(why);
      break;
    case Kind::kIncomplete:
      text_ = "The report " + name + " could not be finished; what it holds is incomplete.\n\n" +
              std::string(why);
      break;
    case Kind::kStopped:
      text_ = "The run stopped before " + name + " was finished.\n\n" + std::string(why);
      break;
  }
}

// Builds no string, so it can be made after memory ran out without throwing again.
RunOutcome RunOutcome::StoppedUntold() noexcept {
  RunOutcome outcome;
  outcome.kind_ = Kind::kStopped;
  return outcome;
}

// An empty text_ means a done run or an untold stop, told apart by kind_.
const char* RunOutcome::text() const noexcept {
  if (!text_.empty()) return text_.c_str();
  return kind_ == Kind::kDone ? kDoneText : kStoppedUntoldText;
}

RunOutcome RunAndTell(ThrottledNames& progress, const std::string& folder,
                      const ReportDestination& destination, std::string_view reportName) noexcept {
  using Kind = RunOutcome::Kind;
  // The outer catch takes what the inner ones throw as they put the reason
  // into words, and what is no std::exception.
  try {
    try {
      RunReport(progress, folder, destination);
      return RunOutcome();
    } catch (const ReportNotCreated& e) {
      return RunOutcome(Kind::kNotCreated, reportName, e.what());
    } catch (const ReportError& e) {
      // reportCreated() tells a failure before the report existed from one that left it written in
      // part.
      return RunOutcome(progress.reportCreated() ? Kind::kIncomplete : Kind::kNotMade, reportName,
                        e.what());
    } catch (const std::exception& e) {
      return RunOutcome(Kind::kStopped, reportName, e.what());
    }
  } catch (...) {
    return RunOutcome::StoppedUntold();
  }
}

}  // namespace strings

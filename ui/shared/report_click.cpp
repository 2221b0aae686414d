#include "ui/shared/report_click.h"

#include <utility>

#include "report/report_file.h"
#include "ui/shared/throttled_names.h"

namespace strings {

ReportClick::End ReportClick::Run(ReportWindow& window) noexcept {
  busy_ = true;
  closeRequested_ = false;
  stop_.emplace();
  try {
    RunAndOffer(window);
  } catch (...) {
    // Memory ran out between runs: the click ends where it is. Each run's
    // own failures end in its outcome.
  }
  busy_ = false;
  stop_.reset();
  return closeRequested_ ? End::kCloseRequested : End::kOver;
}

void ReportClick::RunAndOffer(ReportWindow& window) {
  ReportDestination destination;  // strings.txt in the folder
  std::string reportName(kReportFileName);
  RunOutcome outcome = RunOnce(window, destination, reportName);
  // Each turn waits for the user, who ends it with any answer but the offer's.
  for (bool first = true;; first = false) {
    // Asked to close, the user waits for no box.
    if (closeRequested_) return;
    const bool elsewhere = window.ShowOutcome(outcome);
    if (!elsewhere || !outcome.offersElsewhere() || closeRequested_) return;
    std::optional<SaveChoice> choice = window.AskWhereToSave(first);
    if (!choice || closeRequested_) return;
    if (!choice->refusal.empty()) {
      outcome = RunOutcome(RunOutcome::Kind::kNotCreated, choice->path,
                           "cannot create " + choice->path + ": " + choice->refusal);
      continue;
    }
    destination = ReportDestination{ReportDestination::Kind::kPath, choice->path};
    reportName = std::move(choice->path);
    outcome = RunOnce(window, destination, reportName);
  }
}

RunOutcome ReportClick::RunOnce(ReportWindow& window, const ReportDestination& destination,
                                std::string_view reportName) {
  ThrottledNames progress([&window](std::string_view name) { window.ShowName(name); },
                          [&window] { window.AnswerDesktop(); });
  progress.StopWith(*stop_);
  RunOutcome outcome = RunAndTell(progress, folder_, destination, reportName);
  progress.Finish();
  // A close request that came after the run's last answer is heard before
  // any box comes up.
  window.AnswerDesktop();
  return outcome;
}

}  // namespace strings

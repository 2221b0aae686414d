// One click on Report, as both windows handle it: the run, the box that
// says how it ended, the offer to save a report elsewhere that could not be
// made in its folder, and a close request that comes meanwhile. The window
// supplies the drawing and the dialogs (ReportWindow); what is run, in which
// order, and what is said lives here.
#ifndef STRINGS_UI_SHARED_REPORT_CLICK_H_
#define STRINGS_UI_SHARED_REPORT_CLICK_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "report/run.h"
#include "ui/shared/run_outcome.h"

namespace strings {

// A file the user chose to save the report in.
struct SaveChoice {
  // Its name as the system takes it, in bytes; the texts name it so too.
  std::string path;
  // Why the window cannot write there; empty when it can.
  std::string refusal;
};

// What a window does for a click. Called on the window's thread, only while
// ReportClick::Run goes on; no call throws.
class ReportWindow {
 public:
  virtual ~ReportWindow() = default;
  // Shows name, as bytes, in TxtFiles and paints the box at once: the run
  // holds the window's thread.
  virtual void ShowName(std::string_view name) = 0;
  // Answers the window system during a run, at most once a frame: paints,
  // pings, and a close request from the system or the user (the title bar's
  // close button, Alt+F4), which goes to ReportClick::RequestClose. Other
  // user input is not taken.
  virtual void AnswerDesktop() = 0;
  // Shows outcome.title() and outcome.text() in a modal box: no icon for a
  // done run, a warning else. Where outcome.offersElsewhere(), the box asks
  // whether to save the report elsewhere; returns whether the user wants to.
  virtual bool ShowOutcome(const RunOutcome& outcome) = 0;
  // Asks in a modal dialog for a file to save the report in. The first time
  // in a click the dialog starts at the file suggested for the folder
  // (SuggestedReportName), later at the user's last choice. Nothing when the
  // user cancels.
  virtual std::optional<SaveChoice> AskWhereToSave(bool first) = 0;
};

class ReportClick {
 public:
  enum class End {
    kOver,
    // A close request came during the click; no box came up after it. The
    // window closes.
    kCloseRequested,
  };

  // Every run works on folder, named as the user gave it: a relative name is
  // taken from the working directory at the time of the run.
  explicit ReportClick(std::string folder) : folder_(std::move(folder)) {}
  ReportClick(const ReportClick&) = delete;
  ReportClick& operator=(const ReportClick&) = delete;

  const std::string& folder() const noexcept { return folder_; }

  // Handles one click: runs the report into strings.txt in the folder and
  // says how it ended. When the report cannot be created, offers to save it
  // elsewhere and runs it again into the file the user chooses, as often as
  // the user asks; a choice the window refuses gets the offer again, with
  // the reason. Ends at the first box or dialog the user closes otherwise.
  // REQUIRES: !busy(). Throws nothing.
  End Run(ReportWindow& window) noexcept;

  // From the start of Run to its return: the window starts no other click.
  bool busy() const noexcept { return busy_; }

  // A close request during the click: the run going on stops where it next
  // looks (report/stop_request.h), leaving its report whole or absent; no
  // box or dialog comes after it, no other run starts, and Run returns
  // kCloseRequested. REQUIRES: busy().
  void RequestClose() noexcept {
    closeRequested_ = true;
    if (stop_) stop_->Request();
  }

 private:
  void RunAndOffer(ReportWindow& window);
  RunOutcome RunOnce(ReportWindow& window, const ReportDestination& destination,
                     std::string_view reportName);

  const std::string folder_;
  bool busy_ = false;
  bool closeRequested_ = false;
  // The runs' stop request, made anew for each click.
  std::optional<StopRequest> stop_;
};

}  // namespace strings

#endif  // STRINGS_UI_SHARED_REPORT_CLICK_H_

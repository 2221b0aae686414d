// Hands a run's names to a display at the display's pace.
#ifndef STRINGS_UI_SHARED_THROTTLED_NAMES_H_
#define STRINGS_UI_SHARED_THROTTLED_NAMES_H_

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "report/run.h"

namespace strings {

// Remembers every reported name but shows one at most once a frame: showing
// costs a thousand times what a name costs the run. The clock is read only at
// the first name, every kNamesPerClockCheck names after it, once the input is
// listed and before and after each input file: read per name, it would add a
// third to the run's cost.
//
// A window whose thread runs the report also gets a pulse at most once a
// frame, at the same clock checks and before each piece of a file the run
// reads, whether or not a new name came: there it answers its window system
// (paints, pings, a close request), so that the desktop does not take it for
// hung, and a close request stops the run (StopWith) within a frame and a
// piece.
class ThrottledNames final : public RunProgress {
 public:
  using Clock = std::chrono::steady_clock;
  using Show = std::function<void(std::string_view name)>;
  using Pulse = std::function<void()>;

  static constexpr int kNamesPerClockCheck = 64;
  static constexpr Clock::duration kFrame = std::chrono::microseconds(16667);

  explicit ThrottledNames(Show show, Clock::time_point (*now)() = &Clock::now);
  // The same, with the pulse; a name due at the same check is shown first.
  ThrottledNames(Show show, Pulse pulse, Clock::time_point (*now)() = &Clock::now);

  void ShowName(std::string_view name) override;
  void InputListed(int count) override;
  void InputStarted(std::string_view fileName) override;
  void InputDone(std::string_view fileName, bool failed) override;
  void ReadingPiece() override;
  const StopRequest* stopRequest() const override { return stop_; }

  // The run stops at stop (report/stop_request.h). REQUIRES: called before
  // the run starts; stop outlives it.
  void StopWith(const StopRequest& stop) { stop_ = &stop; }

  // Whether the run created its report: it lists its input only after that.
  // A ReportError after it leaves a report written in part.
  bool reportCreated() const { return reportCreated_; }

  // Shows the last reported name unless it is shown already. With no name
  // reported, shows nothing.
  void Finish();

 private:
  // Shows the latest name and pulses, each when its frame is due.
  void CheckClock();
  void ShowLatest();

  Show show_;
  Pulse pulse_;
  Clock::time_point (*now_)();
  const StopRequest* stop_ = nullptr;
  std::string latest_;
  bool shown_ = true;
  bool reportCreated_ = false;
  int untilClockCheck_ = 1;
  Clock::time_point nextShow_{};
  Clock::time_point nextPulse_{};
};

}  // namespace strings

#endif  // STRINGS_UI_SHARED_THROTTLED_NAMES_H_

/*
 * Each progress callback may check the clock, which shows the latest unshown name and fires the
 * pulse, each at most once a frame.
 */
#include "ui/shared/throttled_names.h"

#include <utility>

namespace strings {

ThrottledNames::ThrottledNames(Show show, Clock::time_point (*now)())
    : ThrottledNames(std::move(show), Pulse(), now) {}

ThrottledNames::ThrottledNames(Show show, Pulse pulse, Clock::time_point (*now)())
    : show_(std::move(show)), pulse_(std::move(pulse)), now_(now) {}

void ThrottledNames::ShowName(std::string_view name) {
  latest_.assign(name);
  shown_ = false;
  // The counter starts at 1, so the first name reads the clock and shows at once; after that only
  // every 64th name does.
  if (--untilClockCheck_ == 0) {
    untilClockCheck_ = kNamesPerClockCheck;
    CheckClock();
  }
}

void ThrottledNames::InputListed(int) {
  reportCreated_ = true;
  CheckClock();
}

void ThrottledNames::InputStarted(std::string_view) { CheckClock(); }

void ThrottledNames::InputDone(std::string_view, bool) { CheckClock(); }

void ThrottledNames::ReadingPiece() { CheckClock(); }

void ThrottledNames::Finish() {
  if (!shown_) ShowLatest();
}

void ThrottledNames::CheckClock() {
  // Nothing pending and no pulse to keep: skip reading the clock.
  if (shown_ && !pulse_) return;
  const Clock::time_point now = now_();
  if (!shown_ && now >= nextShow_) {
    nextShow_ = now + kFrame;
    ShowLatest();
  }
  if (pulse_ && now >= nextPulse_) {
    nextPulse_ = now + kFrame;
    pulse_();
  }
}

void ThrottledNames::ShowLatest() {
  show_(latest_);
  shown_ = true;
}

}  // namespace strings

/*
 * Throttles names with no pulse: names are shown at most once a frame, checked every
 * kNamesPerClockCheck names and at each input file's end; InputListed only records that the report
 * was created.
 */
#include "ui/throttled_names.h"

#include <utility>

namespace strings {

ThrottledNames::ThrottledNames(Show show, Clock::time_point (*now)())
    : show_(std::move(show)), now_(now) {}

void ThrottledNames::ShowName(std::string_view name) {
  latest_.assign(name);
  shown_ = false;
  if (--untilClockCheck_ == 0) {
    untilClockCheck_ = kNamesPerClockCheck;
    ShowIfDue();
  }
}

void ThrottledNames::InputListed(int) { reportCreated_ = true; }

void ThrottledNames::InputDone(std::string_view, bool) { ShowIfDue(); }

void ThrottledNames::Finish() {
  if (!shown_) ShowLatest();
}

void ThrottledNames::ShowIfDue() {
  // Nothing new to show, so the clock is not read.
  if (shown_) return;
  const Clock::time_point now = now_();
  if (now < nextShow_) return;
  nextShow_ = now + kFrame;
  ShowLatest();
}

void ThrottledNames::ShowLatest() {
  show_(latest_);
  shown_ = true;
}

}  // namespace strings

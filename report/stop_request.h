// A request that runs stop, set by a front end (a signal handler, a
// window's close) and observed by the runs.
//
// A run asks for its request once as it starts (RunProgress::stopRequest)
// and checks it before each input file, for each name the scan hands out,
// for each piece of a file it reads (helpers too) and once
// more before its report is put in place. A run that finds it set throws
// RunStopped: it writes no error line and no message, removes its temporary
// report, and leaves no report behind (the old one was deleted as it
// started).
#ifndef STRINGS_REPORT_STOP_REQUEST_H_
#define STRINGS_REPORT_STOP_REQUEST_H_

#include <atomic>
#include <exception>

namespace strings {

// Thrown by a run that stopped at its StopRequest. Neither a RunFailure
// (no input file failed) nor a ReportError (the report did not fail): the
// run was asked to end.
class RunStopped : public std::exception {
 public:
  const char* what() const noexcept override { return "stopped"; }
};

class StopRequest {
 public:
  StopRequest() = default;
  StopRequest(const StopRequest&) = delete;
  StopRequest& operator=(const StopRequest&) = delete;

  // Asks every run that observes this request to stop. Lock-free and
  // async-signal-safe: a signal handler may call it, as may any thread.
  void Request() noexcept { requested_.store(true, std::memory_order_relaxed); }

  bool requested() const noexcept { return requested_.load(std::memory_order_relaxed); }

  // Throws RunStopped once Request() was called.
  void Check() const {
    if (requested()) throw RunStopped();
  }

  // A request that is never made, for runs that nothing stops.
  static const StopRequest& Never() {
    static const StopRequest never;
    return never;
  }

 private:
  static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets the flag");
  std::atomic<bool> requested_ = false;
};

}  // namespace strings

#endif  // STRINGS_REPORT_STOP_REQUEST_H_

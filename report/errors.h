// The ways a run can go wrong.
#ifndef STRINGS_REPORT_ERRORS_H_
#define STRINGS_REPORT_ERRORS_H_

#include <stdexcept>
#include <string>
#include <utility>

namespace strings {

// What went wrong, as data: what could not be done ("cannot open folder
// x") and why (the system's reason), which what() joins as
// "<action>: <reason>". A failure told by one text alone has it as its
// reason and no action.
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& message) : std::runtime_error(message), reason_(message) {}
  Failure(std::string action, std::string reason)
      : std::runtime_error(action + ": " + reason),
        action_(std::move(action)),
        reason_(std::move(reason)) {}

  const std::string& action() const { return action_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string action_;
  std::string reason_;
};

// The current input file cannot be processed further. Raised by the scanner,
// the companion check and the run's own input-file access; caught once per
// input file by the run, which writes the report's error line and goes on.
class RunFailure : public Failure {
 public:
  using Failure::Failure;
};

// The report itself could not be deleted, created or written. The run stops
// at once; no front end may call such a run done. what() names the report's
// path and the system's reason.
class ReportError : public Failure {
 public:
  using Failure::Failure;
};

// The report could not be deleted or created: nothing of it was written, so
// a run that writes it to another place may still succeed.
class ReportNotCreated : public ReportError {
 public:
  using ReportError::ReportError;
};

// The report went into a pipe whose reader has gone (| head): the reader
// wants no more of it, so a front end may end quietly.
class ReaderGone : public ReportError {
 public:
  using ReportError::ReportError;
};

// The run's folder could not be opened: no report was attempted and no
// input read. A ReportError, since the run ends without a report; what() is
// "cannot open folder <path>: <reason>".
class FolderNotOpened : public ReportError {
 public:
  using ReportError::ReportError;
};

// The process, or the system, has no file handle left to open a file or
// folder with: no fault of the file at hand, so no input gets the error
// line for it. The run stops at once, its report unfinished; no front end
// may call such a run done. what() names what could not be opened and the
// system's reason.
class TooManyOpenFiles : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "<what>: <strerror(err)>".
std::string SystemMessage(const std::string& what, int err);
// The system's reason for err: strerror(err).
std::string SystemReason(int err);

}  // namespace strings

#endif  // STRINGS_REPORT_ERRORS_H_

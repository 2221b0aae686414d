// How the CLI takes an interrupt: SIGINT, SIGTERM and SIGHUP (a closed
// terminal); on Windows Ctrl+C, Ctrl+Break and the console's close.
//
// The handler sets a stop request and does nothing else. The run observes
// the request: its workers stop, each report is left whole or absent (a
// run stopped halfway removes its temporary file), and the live line is
// taken away, all outside the handler. Then EndProcess ends the process as
// the interrupt would have ended it, so that the shell sees the signal.
#ifndef STRINGS_CLI_INTERRUPT_H_
#define STRINGS_CLI_INTERRUPT_H_

#include "report/stop_request.h"

namespace strings {

class Interrupts {
 public:
  // Takes the interrupts from now on, but none that the process ignores
  // (a run under nohup goes on ignoring SIGHUP).
  // REQUIRES: no other Interrupts object lives.
  Interrupts();
  ~Interrupts();
  Interrupts(const Interrupts&) = delete;
  Interrupts& operator=(const Interrupts&) = delete;

  // The request an interrupt sets.
  const StopRequest& stop() const;

  // Whether an interrupt came.
  bool taken() const;

  // Writes out what standard output and error buffer, then ends the
  // process as the interrupt that came ends it: on POSIX systems by the
  // signal's default action, on Windows with STATUS_CONTROL_C_EXIT, the
  // status Windows gives a process that Ctrl+C ends.
  // REQUIRES: taken(); the run has returned.
  [[noreturn]] void EndProcess() const;
};

}  // namespace strings

#endif  // STRINGS_CLI_INTERRUPT_H_

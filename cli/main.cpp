// 3do-strings-cli: writes the reports for folders, or a tree of them,
// without a window.
#include <csignal>
#include <cstdio>
#include <string>

#include "cli/exit_status.h"
#include "cli/interrupt.h"
#include "cli/options.h"
#include "cli/standard_streams.h"
#include "cli/tree_run.h"
#include "cli/usage.h"
#include "report/platform.h"

// The project's version, from the build.
constexpr const char* kVersion = STRINGS_VERSION;

int main(int argc, char** argv) {
  // Else the first report opened could take a closed stream's place and
  // receive what is printed.
  if (!strings::OpenClosedStandardStreams()) {
    std::fprintf(stderr, "%s: cannot open the null device for a closed standard stream\n",
                 strings::kProgram);
    return strings::kExitReportFailed;
  }
#ifdef SIGPIPE
  // A reader that goes away (| head) must not end the run halfway through a
  // report: writes to it fail instead, and the exit status says so.
  std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef _WIN32
  if (!strings::ArgumentsHaveAnsiForm()) {
    return strings::UsageError(
        std::string("an argument has characters outside the ANSI code page"));
  }
#endif
  // A run fits its workers to the files it may open: as many as allowed.
  strings::RaiseOpenFileLimit();
  const strings::CliOptions options = strings::ParseCliOptions(argc, argv);
  if (options.flag == "--help") {
    std::fputs(strings::UsageText(), stdout);
    return strings::kExitWritten;
  }
  if (options.flag == "--version") {
    std::printf("%s %s\n", strings::kProgram, kVersion);
    return strings::kExitWritten;
  }
  if (!options.error.empty()) return strings::UsageError(options.error, options.suggestion);
  const strings::Interrupts interrupts;
  const int status = strings::RunTree(options, {}, &interrupts.stop());
  if (interrupts.taken()) interrupts.EndProcess();
  return status;
}

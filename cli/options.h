// The CLI's command line: options, then the folders.
#ifndef STRINGS_CLI_OPTIONS_H_
#define STRINGS_CLI_OPTIONS_H_

#include <string>
#include <vector>

namespace strings {

// -j takes at most this many workers: more would only cost memory.
inline constexpr int kMaxJobs = 256;

struct CliOptions {
  // Empty when the command line is accepted, else why not.
  std::string error;
  // With error, what the user may have meant ("did you mean '--missing'?"),
  // when something is near enough; else empty.
  std::string suggestion;
  // "--help" (-h, on Windows /? too) or "--version" when one came before
  // any fault; nothing else is read.
  std::string flag;

  std::vector<std::string> folders;  // as given; "." when none
  bool recursive = false;            // -r
  int jobs = 0;                      // -j; 0: one per core
  bool missing = false;              // --missing
  bool unused = false;               // --unused
  bool json = false;                 // --json
  bool null = false;                 // -0: --unused paths end with NUL
  bool noReport = false;             // --no-report
  bool haveOutput = false;           // -o given
  std::string output;                // -o FILE; "-" for standard output
  // The report goes to standard output: -o -, or -o naming the file that
  // standard output writes to (/dev/stdout, or FILE in `-o FILE > FILE`).
  bool reportOnStdout = false;
};

// Reads argv in order with getopt_long and stops at --help, --version or
// the first fault. Short options may be bundled (-rj4); -j and -o take the
// rest of their argument or the next one; --jobs=N and --output=FILE work
// too, and so does any unique start of a long option's name. Options and
// folders may mix; "--" ends the options. Every DIR must name an existing
// folder, and -o FILE must not be an input file of the run, now or once
// created (ReportTargetProblem).
// REQUIRES: argv[0..argc) are the program's arguments.
CliOptions ParseCliOptions(int argc, const char* const* argv);

}  // namespace strings

#endif  // STRINGS_CLI_OPTIONS_H_

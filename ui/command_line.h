// The window's command line: "3do-strings [--] [DIR]", read after the toolkit
// has taken its own options out of it.
#ifndef STRINGS_UI_COMMAND_LINE_H_
#define STRINGS_UI_COMMAND_LINE_H_

#include <string>

namespace strings {

struct WindowCommandLine {
  // The folder the window's runs work on: DIR as given, else ".".
  std::string folder;
  // Why the command line is refused; empty when it is accepted.
  std::string error;
};

// Accepts at most one DIR, which must name an existing folder; "--" ends the
// options, and any other argument that starts with '-' is refused.
// REQUIRES: argv[0..argc) are the program's arguments, argv[0] its name.
WindowCommandLine ParseWindowCommandLine(int argc, const char* const* argv);

// The text for stderr when the command line is refused.
std::string WindowUsage(const std::string& error);

}  // namespace strings

#endif  // STRINGS_UI_COMMAND_LINE_H_

// The window's command line and what the window says about it. The line is
// read by ParseFolderCommandLine (ui/shared/folder_command_line.h) once the toolkit has
// taken its own options out of it, and once before, for the options that
// must work with no display.
#ifndef STRINGS_UI_SHARED_COMMAND_LINE_H_
#define STRINGS_UI_SHARED_COMMAND_LINE_H_

#include <string>
#include <string_view>

#include "ui/shared/folder_command_line.h"

namespace strings {

// The option of the application menu's entry, whose Exec line has no folder
// when the menu starts it: ask for the folder first.
inline constexpr std::string_view kAskFolderOption = "--ask-folder";
inline constexpr std::string_view kHelpOption = "--help";
inline constexpr std::string_view kVersionOption = "--version";

struct WindowCommandLine {
  // As ParseFolderCommandLine reads the line without kAskFolderOption, with
  // kHelpOption and kVersionOption as its flags.
  FolderCommandLine line;
  // kAskFolderOption was given and no DIR: the user picks the folder.
  bool askFolder = false;
};

// Takes the first kAskFolderOption before "--" out of the line and reads
// the rest.
// REQUIRES: argv[0..argc) are the program's arguments, argv[0] its name.
WindowCommandLine ParseWindowCommandLine(int argc, const char* const* argv);

// The text of --help and the line of --version.
std::string WindowHelp();
std::string WindowVersion();

// The usage text for a refused command line on a terminal, error first.
std::string WindowUsage(const std::string& error);

// The same for a message box: line.problem, then the one line of usage.
// REQUIRES: line.error is not empty.
std::string WindowUsageMessage(const FolderCommandLine& line);

// What a start without a usable display says, on stderr, before it exits
// with status 2.
std::string WindowNoDisplay();

}  // namespace strings

#endif  // STRINGS_UI_SHARED_COMMAND_LINE_H_

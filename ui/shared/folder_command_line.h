// The windows' command line: "[--] [DIR]", plus flags such as --help. The Qt
// window and the Win32 window read it the same way.
#ifndef STRINGS_UI_SHARED_FOLDER_COMMAND_LINE_H_
#define STRINGS_UI_SHARED_FOLDER_COMMAND_LINE_H_

#include <initializer_list>
#include <string>
#include <string_view>

namespace strings {

struct FolderCommandLine {
  // The folder the runs work on: DIR as given, else ".".
  std::string folder;
  // The first of the accepted flags given before "--"; what follows it is
  // not read. Empty when none was given.
  std::string flag;
  // Why the command line is refused, as a terminal says it; empty when it
  // is accepted.
  std::string error;
  // The same as a sentence, for a message box on the desktop.
  std::string problem;
};

// Reads the arguments in order and stops at the first flag or fault. Accepts
// at most one DIR, which must name an existing folder; "--" ends the options,
// and any other argument that starts with '-' and is not one of `flags` is
// refused.
// REQUIRES: argv[0..argc) are the program's arguments, argv[0] its name.
FolderCommandLine ParseFolderCommandLine(int argc, const char* const* argv,
                                         std::initializer_list<std::string_view> flags = {});

}  // namespace strings

#endif  // STRINGS_UI_SHARED_FOLDER_COMMAND_LINE_H_

// What the windows say about a command line they refuse. The line itself is
// read by ParseFolderCommandLine (frontend/folder_command_line.h), after the toolkit has
// taken its own options out of it.
#ifndef STRINGS_UI_COMMAND_LINE_H_
#define STRINGS_UI_COMMAND_LINE_H_

#include <string>

namespace strings {

// The usage text for a refused command line, error first.
std::string WindowUsage(const std::string& error);

}  // namespace strings

#endif  // STRINGS_UI_COMMAND_LINE_H_

// What the window program shows before Form1, or instead of it: the folder
// dialog of the menu's start, and a refused command line for a user who has
// no terminal to read it on.
#ifndef STRINGS_UI_QT_START_H_
#define STRINGS_UI_QT_START_H_

#include <optional>
#include <string>

#include "ui/shared/folder_command_line.h"

namespace strings {

// Asks for the folder of the runs in the platform's folder dialog, which
// opens in the working folder. Returns the folder's name as the file system
// takes it, or nothing when the user cancels.
// REQUIRES: a QApplication exists.
std::optional<std::string> AskForFolder();

// Shows why line was refused, and the line of usage, in a modal error box.
// REQUIRES: a QApplication exists; line.error is not empty.
void ShowCommandLineError(const FolderCommandLine& line);

}  // namespace strings

#endif  // STRINGS_UI_QT_START_H_

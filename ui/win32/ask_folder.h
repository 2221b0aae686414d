// The dialog of --ask-folder: the user picks the folder of models.
#ifndef STRINGS_UI_WIN32_ASK_FOLDER_H_
#define STRINGS_UI_WIN32_ASK_FOLDER_H_

#include <optional>
#include <string>

namespace strings::win32 {

// The title of the folder dialog.
#define STRINGS_ASK_FOLDER_TITLE "Choose the folder of models"
inline constexpr char kAskFolderTitle[] = STRINGS_ASK_FOLDER_TITLE;

// Asks for a folder, starting in the working folder: the folder picker of
// the file dialogs where the system has it, else the folder browser. A
// folder whose name has no exact form in the ANSI code page is refused in a
// box that says why, and the dialog comes again. Returns the folder as ANSI
// bytes; nothing when the user cancels.
std::optional<std::string> AskForFolder();

}  // namespace strings::win32

#endif  // STRINGS_UI_WIN32_ASK_FOLDER_H_

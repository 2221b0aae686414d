// The program's icon: a cube and the lines of a report.
#ifndef STRINGS_UI_QT_PROGRAM_ICON_H_
#define STRINGS_UI_QT_PROGRAM_ICON_H_

#include <QIcon>

namespace strings {

// The icon of the desktop's theme named 3do-strings, which the package
// installs; else the same icon compiled into the program, drawn at the sizes
// of title bars and task switchers.
// REQUIRES: a QGuiApplication exists.
QIcon ProgramIcon();

}  // namespace strings

#endif  // STRINGS_UI_QT_PROGRAM_ICON_H_

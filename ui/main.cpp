// The program: its one window, until the user closes it.
#include <QApplication>
#include <cstdio>

#include "frontend/folder_command_line.h"
#include "ui/command_line.h"
#include "ui/form1.h"

namespace {
constexpr int kExitUsage = 2;
}  // namespace

int main(int argc, char* argv[]) {
  // Takes the toolkit's own options (-platform, ...) out of argv first.
  QApplication app(argc, argv);
  QGuiApplication::setDesktopFileName(QStringLiteral("3do-strings"));
  const strings::FolderCommandLine commandLine = strings::ParseFolderCommandLine(argc, argv);
  if (!commandLine.error.empty()) {
    std::fputs(strings::WindowUsage(commandLine.error).c_str(), stderr);
    return kExitUsage;
  }
  strings::Form1 form(commandLine.folder);
  form.show();
  return app.exec();
}

// The program: its one window, until the user closes it.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "report/platform.h"
#include "ui/command_line.h"
#include "ui/form1.h"
#include "ui/start.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitUsage = 2;

// Answers --help and --version; nothing for any other line.
std::optional<int> AnswerFlag(const strings::FolderCommandLine& line) {
  if (line.flag == strings::kHelpOption) {
    std::fputs(strings::WindowHelp().c_str(), stdout);
  } else if (line.flag == strings::kVersionOption) {
    std::fputs(strings::WindowVersion().c_str(), stdout);
  } else {
    return std::nullopt;
  }
  return std::fflush(stdout) == 0 ? kExitDone : kExitUsage;
}

// Whether the toolkit can start: it ends the process when it finds no display.
bool DisplayAvailable(int argc, char* argv[]) {
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return true;
  }
  // The toolkit's own option names a platform that may need no display.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "-platform") return true;
  }
  return false;
}

int RefuseCommandLine(const std::string& error, bool showBox) {
  const std::string usage = strings::WindowUsage(error);
  std::fputs(usage.c_str(), stderr);
  // Started from a menu or a file manager, no one reads stderr.
  if (showBox && !strings::IsTerminal(stderr)) strings::ShowCommandLineError(usage);
  return kExitUsage;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Before the toolkit starts, which needs a display: read again below, once
  // the toolkit has taken its own options (-platform, ...) out of argv.
  const strings::WindowCommandLine early = strings::ParseWindowCommandLine(argc, argv);
  if (const std::optional<int> status = AnswerFlag(early.line)) return *status;
  // Without a display no box can show, and the toolkit would end the process.
  if (!early.line.error.empty() && !DisplayAvailable(argc, argv)) {
    return RefuseCommandLine(early.line.error, false);
  }

  QApplication app(argc, argv);
  QGuiApplication::setDesktopFileName(QStringLiteral("3do-strings"));
  const strings::WindowCommandLine commandLine = strings::ParseWindowCommandLine(argc, argv);
  if (const std::optional<int> status = AnswerFlag(commandLine.line)) return *status;
  if (!commandLine.line.error.empty()) return RefuseCommandLine(commandLine.line.error, true);

  std::string folder = commandLine.line.folder;
  if (commandLine.askFolder) {
    std::optional<std::string> chosen = strings::AskForFolder();
    if (!chosen) return kExitDone;
    folder = std::move(*chosen);
  }
  strings::Form1 form(folder);
  form.show();
  return app.exec();
}

// The program: its one window, until the user closes it.
#include <QApplication>
#include <cstdio>
#include <optional>
#include <string>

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

}  // namespace

int main(int argc, char* argv[]) {
  // Before the toolkit starts, which needs a display: read again below, once
  // the toolkit has taken its own options (-platform, ...) out of argv.
  if (const std::optional<int> status =
          AnswerFlag(strings::ParseWindowCommandLine(argc, argv).line)) {
    return *status;
  }

  QApplication app(argc, argv);
  QGuiApplication::setDesktopFileName(QStringLiteral("3do-strings"));
  const strings::WindowCommandLine commandLine = strings::ParseWindowCommandLine(argc, argv);
  if (const std::optional<int> status = AnswerFlag(commandLine.line)) return *status;
  if (!commandLine.line.error.empty()) {
    const std::string usage = strings::WindowUsage(commandLine.line.error);
    std::fputs(usage.c_str(), stderr);
    // Started from a menu or a file manager, no one reads stderr.
    if (!strings::IsTerminal(stderr)) strings::ShowCommandLineError(usage);
    return kExitUsage;
  }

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

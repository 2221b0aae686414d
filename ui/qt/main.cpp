// The program: its one window, until the user closes it.
#include <QApplication>
#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/platform.h"
#include "ui/qt/form1.h"
#include "ui/qt/program_icon.h"
#include "ui/qt/start.h"
#include "ui/shared/command_line.h"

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

// Whether the toolkit has a display to try: the address of one in the
// environment, or a platform named for the toolkit, which may need none
// (offscreen, say). Whether it opens is found out as the toolkit starts.
bool DisplayNamed(int argc, char* argv[]) {
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return true;
  }
  // The toolkit's own options, which it takes with one dash or two.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--")) arg.remove_prefix(1);
    if (arg == "-platform" || arg == "-display") return true;
  }
  return false;
}

// What a start without a usable display says: the usage of a refused
// command line, which no box can show, or that there is no display.
std::string NoDisplayText(const strings::FolderCommandLine& line) {
  return line.error.empty() ? strings::WindowNoDisplay() : strings::WindowUsage(line.error);
}

// While it lives, holds back the toolkit's messages, which it passes on when
// it ends. The toolkit ends the process with a fatal message when it cannot
// start its platform, on a display that cannot be opened, say: the program
// then exits with noDisplayText, and the toolkit's own account is dropped.
class ToolkitStart {
 public:
  explicit ToolkitStart(std::string noDisplayText) {
    noDisplayText_ = std::move(noDisplayText);
    previous_ = qInstallMessageHandler(&Hold);
  }
  ~ToolkitStart() {
    qInstallMessageHandler(previous_);
    for (const Held& held : held_) {
      const QMessageLogContext context(nullptr, 0, nullptr, held.category.c_str());
      previous_(held.type, context, held.text);
    }
    held_.clear();
  }
  ToolkitStart(const ToolkitStart&) = delete;
  ToolkitStart& operator=(const ToolkitStart&) = delete;

 private:
  struct Held {
    QtMsgType type;
    std::string category;
    QString text;
  };

  static void Hold(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
      std::fputs(noDisplayText_.c_str(), stderr);
      std::fflush(stderr);
      std::_Exit(kExitUsage);
    }
    held_.push_back({type, context.category != nullptr ? context.category : "", text});
  }

  static inline std::string noDisplayText_;
  static inline QtMessageHandler previous_ = nullptr;
  static inline std::vector<Held> held_;
};

int RefuseCommandLine(const strings::FolderCommandLine& line) {
  std::fputs(strings::WindowUsage(line.error).c_str(), stderr);
  // Started from a menu or a file manager, no one reads stderr.
  if (!strings::IsTerminal(stderr)) {
    strings::ShowCommandLineError(line);
  }
  return kExitUsage;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Before the toolkit starts, which needs a display: read again below, once
  // the toolkit has taken its own options (-platform, ...) out of argv.
  const strings::WindowCommandLine early = strings::ParseWindowCommandLine(argc, argv);
  if (const std::optional<int> status = AnswerFlag(early.line)) return *status;
  if (!DisplayNamed(argc, argv)) {
    std::fputs(NoDisplayText(early.line).c_str(), stderr);
    return kExitUsage;
  }

  std::optional<ToolkitStart> starting(std::in_place, NoDisplayText(early.line));
  QApplication app(argc, argv);
  starting.reset();
  QGuiApplication::setDesktopFileName(QStringLiteral("3do-strings"));
  // For the dialogs that come before the window, or instead of it.
  QApplication::setWindowIcon(strings::ProgramIcon());
  const strings::WindowCommandLine commandLine = strings::ParseWindowCommandLine(argc, argv);
  if (const std::optional<int> status = AnswerFlag(commandLine.line)) return *status;
  if (!commandLine.line.error.empty()) return RefuseCommandLine(commandLine.line);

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

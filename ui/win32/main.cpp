// The program: its one window, until the user closes it.
//
//   3do-strings.exe [--ask-folder] [DIR]
//
// Reports run over DIR, by default the folder the program was started in
// (Explorer starts a double-clicked program in its own folder).
// --ask-folder without DIR asks for the folder first.
#include <windows.h>
// windows.h first: the other Windows headers build on it.
#include <commctrl.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "report/platform.h"
#include "ui/shared/command_line.h"
#include "ui/win32/ask_folder.h"
#include "ui/win32/form1.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitUsage = 2;
constexpr const char* kBoxTitle = "3do-strings";

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  // The arguments as bytes in the ANSI code page, as the file names are.
  strings::WindowCommandLine commandLine = strings::ParseWindowCommandLine(__argc, __argv);
  // The C runtime turns a character without an ANSI form into a look-alike:
  // such a line would name another folder than the one given.
  if (!strings::ArgumentsHaveAnsiForm()) {
    commandLine.line.flag.clear();
    commandLine.line.error = "an argument has characters outside the ANSI code page";
    commandLine.line.problem = "An argument has characters outside the ANSI code page.";
  }
  // Started from Explorer or a shortcut, the program has no console to write
  // to: what it has to say goes into a box.
  if (commandLine.line.flag == strings::kHelpOption ||
      commandLine.line.flag == strings::kVersionOption) {
    const std::string text = commandLine.line.flag == strings::kHelpOption
                                 ? strings::WindowHelp()
                                 : strings::WindowVersion();
    MessageBoxA(nullptr, text.c_str(), kBoxTitle, MB_OK | MB_ICONINFORMATION);
    return kExitDone;
  }
  if (!commandLine.line.error.empty()) {
    MessageBoxA(nullptr, strings::WindowUsageMessage(commandLine.line).c_str(), kBoxTitle,
                MB_OK | MB_ICONERROR);
    return kExitUsage;
  }
  std::string folder = commandLine.line.folder;
  if (commandLine.askFolder) {
    std::optional<std::string> chosen = strings::win32::AskForFolder();
    if (!chosen) return kExitDone;
    folder = std::move(*chosen);
  }

  // A run holds the message loop on purpose and answers the desktop between
  // names, but one big input file can take longer than the system waits
  // before it swaps the window for a "not responding" ghost.
  DisableProcessWindowsGhosting();
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);

  if (!strings::win32::RegisterForm1(instance)) return 1;
  const HWND form = strings::win32::CreateForm1(instance, folder);
  if (form == nullptr) return 1;
  ShowWindow(form, show);
  UpdateWindow(form);

  MSG message;
  BOOL got;
  while ((got = GetMessageA(&message, nullptr, 0, 0)) > 0) {
    // Tab moves between the controls; Space presses the button.
    if (IsDialogMessageA(form, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return got < 0 ? 1 : static_cast<int>(message.wParam);
}

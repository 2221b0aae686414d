// The program: its one window, until the user closes it.
//
//   3do-strings.exe [DIR]
//
// Reports run over DIR, by default the folder the program was started in
// (Explorer starts a double-clicked program in its own folder).
#include <windows.h>
// windows.h first: the other Windows headers build on it.
#include <commctrl.h>
#include <stdlib.h>

#include "frontend/folder_command_line.h"
#include "ui/command_line.h"
#include "ui/win32/form1.h"

namespace {

constexpr int kExitUsage = 2;

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  // The arguments as bytes in the ANSI code page, as the file names are.
  const strings::FolderCommandLine commandLine = strings::ParseFolderCommandLine(__argc, __argv);
  if (!commandLine.error.empty()) {
    // Started from Explorer or a shortcut, the program has no console to write to.
    MessageBoxA(nullptr, strings::WindowUsage(commandLine.error).c_str(), "3do-strings",
                MB_OK | MB_ICONERROR);
    return kExitUsage;
  }

  // A run holds the message loop on purpose and repaints the name box by
  // itself; the system must not swap the window for a "not responding" ghost.
  DisableProcessWindowsGhosting();
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);

  if (!strings::win32::RegisterForm1(instance)) return 1;
  const HWND form = strings::win32::CreateForm1(instance, commandLine.folder);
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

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

#include <string>
#include <string_view>

#include "report/platform.h"
#include "ui/win32/form1.h"

namespace {

constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "Usage: 3do-strings [DIR]\n\n"
    "Opens the window whose Report button writes DIR\\strings.txt: for every name in the string "
    "blocks of DIR's .3do files, which of name.3do, name.mip and name.srb exist in DIR.\n\n"
    "DIR defaults to the folder the program was started in.";

// The folder named on the command line, "." without one. Arguments are
// bytes in the ANSI code page, as the file names are. Returns false, with
// the reason in problem, when the command line is not one this program takes.
bool ParseArguments(int argc, char** argv, std::string& folder, std::string& problem) {
  bool haveFolder = false;
  bool optionsDone = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!optionsDone && arg == "--") {
      optionsDone = true;
    } else if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
      // This program takes no options; "--" lets a folder start with '-'.
      problem = "unknown option '" + std::string(arg) + "'";
      return false;
    } else if (haveFolder) {
      problem = "more than one folder given";
      return false;
    } else {
      folder = arg;
      haveFolder = true;
    }
  }
  if (!haveFolder) folder = ".";
  if (folder.empty()) {
    problem = "the folder name is empty";
    return false;
  }
  if (const std::string whyNot = strings::FolderProblem(folder); !whyNot.empty()) {
    problem = folder + ": " + whyNot;
    return false;
  }
  return true;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  std::string folder;
  std::string problem;
  if (!ParseArguments(__argc, __argv, folder, problem)) {
    const std::string text = "3do-strings: " + problem + "\n\n" + kUsage;
    MessageBoxA(nullptr, text.c_str(), "3do-strings", MB_OK | MB_ICONERROR);
    return kExitUsage;
  }

  // A run holds the message loop on purpose and repaints the name box by
  // itself; the system must not swap the window for a "not responding" ghost.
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
    // Tab moves between the controls, Enter and Space press the button.
    if (IsDialogMessageA(form, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return got < 0 ? 1 : static_cast<int>(message.wParam);
}

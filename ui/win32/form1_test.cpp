// Drives the real 3do-strings.exe the way a user does, from a process of its
// own: real folders, a click on Report, the real message boxes, read and
// answered through their windows.
//
//   form1_test.exe [PROGRAM [TEST...]]
//
// PROGRAM defaults to 3do-strings.exe beside this test; the TESTs named run
// alone. Runs under wine: the
// layout cases set the DPI that wine gives new processes.
#include "ui/win32/form1.h"

#include <windows.h>
// windows.h first: the other Windows headers build on it.
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <concepts>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "report/platform.h"
#include "report/test_blocks.h"
#include "report/test_process_win32.h"
#include "ui/win32/ask_folder.h"

namespace {

using strings::testing::Block;
using strings::testing::Escape;
using strings::testing::Names;

constexpr DWORD kTimeoutMs = 60000;
constexpr UINT kMessageTimeoutMs = 10000;

int checks = 0;
int failures = 0;

void Check(bool ok, const std::string& what, const char* file, int line) {
  ++checks;
  if (ok) return;
  ++failures;
  std::printf("%s:%d: FAILED: %s\n", file, line, what.c_str());
  std::fflush(stdout);
}

#define CHECK(condition) Check((condition), #condition, __FILE__, __LINE__)
#define CHECK_EQ(actual, expected)                                                \
  Check((actual) == (expected),                                                   \
        std::string(#actual " == " #expected "\n    actual:   ") + Show(actual) + \
            "\n    expected: " + Show(expected),                                  \
        __FILE__, __LINE__)

std::string Show(std::string_view bytes) { return "\"" + Escape(bytes) + "\""; }
std::string Show(const char* bytes) { return Show(std::string_view(bytes)); }
template <std::integral Number>
std::string Show(Number value) {
  return std::to_string(value);
}
std::string Show(const RECT& r) {
  return "{" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " +
         std::to_string(r.right) + ", " + std::to_string(r.bottom) + "}";
}
bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The summary line of a block that starts a file.
std::string FirstBlockSummary(std::string_view region) {
  const int length = static_cast<int>(region.size() + 1);
  char text[40];
  std::snprintf(text, sizeof text, " 12 %08X %d \r\n", static_cast<unsigned>(length), length);
  return text;
}

std::string ParentFolder(const std::string& path) {
  return path.substr(0, path.find_last_of("\\/"));
}
std::string Leaf(const std::string& path) { return path.substr(path.find_last_of("\\/") + 1); }

std::wstring WidePathOf(const std::string& path) {
  std::wstring wide;
  Check(strings::WidePath(path, wide), "a wide form of " + path, __FILE__, __LINE__);
  return wide;
}

// The user's documents folder, where the save dialog starts.
std::string DocumentsFolder() {
  PWSTR path = nullptr;
  std::string documents;
  const bool found = SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &path)) &&
                     strings::AnsiFromWide(path, documents);
  CoTaskMemFree(path);
  Check(found, "the documents folder", __FILE__, __LINE__);
  return documents;
}

std::string ThisProgram() {
  char path[MAX_PATH];
  const DWORD size = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return std::string(path, size);
}

// A fresh folder under the temporary folder, removed with what the test put in it.
class TempFolder {
 public:
  TempFolder() {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    static int count = 0;
    // Wine reuses process ids, and a run that was stopped leaves its folders.
    do {
      path_ = std::string(base) + "3do-strings-form1-" + std::to_string(GetCurrentProcessId()) +
              "-" + std::to_string(++count);
    } while (!CreateDirectoryA(path_.c_str(), nullptr) && GetLastError() == ERROR_ALREADY_EXISTS);
    if (GetFileAttributesA(path_.c_str()) == INVALID_FILE_ATTRIBUTES) {
      std::printf("cannot create %s\n", path_.c_str());
      std::exit(1);
    }
  }
  ~TempFolder() {
    WIN32_FIND_DATAA entry;
    const HANDLE find = FindFirstFileA((path_ + "\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        DeleteFileA(Path(entry.cFileName).c_str());
      } while (FindNextFileA(find, &entry));
      FindClose(find);
    }
    RemoveDirectoryA(path_.c_str());
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string Path(const std::string& name) const { return path_ + "\\" + name; }

  void Write(const std::string& name, std::string_view bytes) const {
    std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    CHECK(out.good());
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool Exists(const std::string& name) const {
    return GetFileAttributesA(Path(name).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  // Whether a run's temporary report, hidden and named ".~" and a number, is there.
  bool HasTemporaryReport() const {
    WIN32_FIND_DATAA entry;
    const HANDLE find = FindFirstFileA(Path(".~*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    return true;
  }

 private:
  std::string path_;
};

// Polls until found returns true or the time is up.
bool WaitFor(const std::function<bool()>& found) {
  const ULONGLONG end = GetTickCount64() + kTimeoutMs;
  while (!found()) {
    if (GetTickCount64() > end) return false;
    Sleep(20);
  }
  return true;
}

std::string ClassOf(HWND window) {
  char name[256];
  const int size = GetClassNameA(window, name, sizeof name);
  return std::string(name, size > 0 ? size : 0);
}

// A window's text, asked of the window itself: GetWindowText does not ask
// another process's controls.
std::string TextOf(HWND window) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kMessageTimeoutMs,
                           &length)) {
    return "<no answer>";
  }
  std::string text(length + 1, '\0');
  DWORD_PTR got = 0;
  SendMessageTimeoutA(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                      SMTO_ABORTIFHUNG, kMessageTimeoutMs, &got);
  text.resize(got);
  return text;
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> children;
  EnumChildWindows(
      parent,
      [](HWND child, LPARAM found) {
        reinterpret_cast<std::vector<HWND>*>(found)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  return children;
}

// A control's rectangle in its parent's client coordinates.
RECT RectInParent(HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

constexpr char kDialogClass[] = "#32770";

// 3do-strings.exe, started for one case; ended if the case leaves it running.
class Program {
 public:
  // wideArgument, when given, follows the arguments as UTF-16, as a shell
  // passes characters that the ANSI code page lacks.
  Program(const std::string& path, const std::string& arguments, const std::string& folder,
          std::wstring_view wideArgument = {}) {
    std::string commandLine = "\"" + path + "\"";
    if (!arguments.empty()) commandLine += " " + arguments;
    std::wstring wideCommandLine = WidePathOf(commandLine);
    if (!wideArgument.empty()) wideCommandLine.append(L" ").append(wideArgument);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!strings::testing::StartProcess(WidePathOf(path).c_str(), wideCommandLine.data(), FALSE, 0,
                                        WidePathOf(folder).c_str(), &startup, &process_)) {
      std::printf("cannot start %s: error %lu\n", path.c_str(), GetLastError());
      std::exit(1);
    }
  }
  ~Program() {
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_.hProcess, 99);
      WaitForSingleObject(process_.hProcess, kTimeoutMs);
    }
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // A visible top-level window of this process with that class and, unless
  // title is null, that title; nullptr if there is none.
  HWND Window(const char* className, const char* title) const {
    struct Search {
      DWORD processId;
      const char* className;
      const char* title;
      HWND found;
    } search{process_.dwProcessId, className, title, nullptr};
    EnumWindows(
        [](HWND window, LPARAM context) {
          auto& s = *reinterpret_cast<Search*>(context);
          DWORD owner = 0;
          GetWindowThreadProcessId(window, &owner);
          if (owner != s.processId || !IsWindowVisible(window) || ClassOf(window) != s.className) {
            return TRUE;
          }
          if (s.title != nullptr) {
            char title[256];
            const int size = GetWindowTextA(window, title, sizeof title);
            if (std::string_view(title, size > 0 ? size : 0) != s.title) return TRUE;
          }
          s.found = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  // A visible dialog of this process that owner owns; nullptr if there is none.
  HWND OwnedDialog(HWND owner) const {
    struct Search {
      DWORD processId;
      HWND owner;
      HWND found;
    } search{process_.dwProcessId, owner, nullptr};
    EnumWindows(
        [](HWND window, LPARAM context) {
          auto& s = *reinterpret_cast<Search*>(context);
          DWORD process = 0;
          GetWindowThreadProcessId(window, &process);
          if (process != s.processId || !IsWindowVisible(window) ||
              GetWindow(window, GW_OWNER) != s.owner || ClassOf(window) != kDialogClass) {
            return TRUE;
          }
          s.found = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  HWND WaitForWindow(const char* className, const char* title) const {
    HWND found = nullptr;
    WaitFor([&] { return (found = Window(className, title)) != nullptr; });
    return found;
  }

  // The exit code, or -1 if the program is still running when the time is up.
  long long WaitForExit(DWORD timeoutMs = kTimeoutMs) const {
    if (WaitForSingleObject(process_.hProcess, timeoutMs) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }

 private:
  PROCESS_INFORMATION process_{};
};

struct SeenBox {
  std::string title;
  std::string text;
  std::vector<std::string> buttons;
  bool icon = false;
  HWND owner = nullptr;
};

// What a message box shows: only visible controls count, as a box may keep
// hidden ones from its template.
SeenBox ReadBox(HWND box) {
  SeenBox seen;
  seen.title = TextOf(box);
  seen.owner = GetWindow(box, GW_OWNER);
  for (HWND child : Children(box)) {
    if (!IsWindowVisible(child)) continue;
    const std::string kind = ClassOf(child);
    if (kind == "Button") {
      seen.buttons.push_back(TextOf(child));
    } else if (kind == "Static") {
      const LONG_PTR style = GetWindowLongPtrA(child, GWL_STYLE);
      if ((style & SS_TYPEMASK) == SS_ICON) {
        // A box may keep an empty icon control in its place.
        DWORD_PTR icon = 0;
        SendMessageTimeoutA(child, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, kMessageTimeoutMs, &icon);
        if (icon != 0) seen.icon = true;
      } else {
        seen.text += TextOf(child);
      }
    }
  }
  return seen;
}

// Presses the box's only button, as a user would, and waits until it is gone.
void Answer(HWND box) {
  for (HWND child : Children(box)) {
    if (IsWindowVisible(child) && ClassOf(child) == "Button") {
      PostMessageA(child, BM_CLICK, 0, 0);
      break;
    }
  }
  CHECK(WaitFor([&] { return !IsWindow(box); }));
}

// A button's text as it reads, without the '&' of its access key.
std::string Caption(std::string text) {
  std::erase(text, '&');
  return text;
}

// Presses the visible button of box that reads caption, and waits until the
// box is gone.
void Press(HWND box, std::string_view caption) {
  HWND button = nullptr;
  for (HWND child : Children(box)) {
    if (IsWindowVisible(child) && ClassOf(child) == "Button" && Caption(TextOf(child)) == caption) {
      button = child;
    }
  }
  Check(button != nullptr, "a button " + std::string(caption), __FILE__, __LINE__);
  if (button == nullptr) return;
  PostMessageA(button, BM_CLICK, 0, 0);
  CHECK(WaitFor([&] { return !IsWindow(box); }));
}

// Waits for a message box of program; nullptr if none comes up.
HWND WaitForBox(const Program& program, const char* title) {
  const HWND box = program.WaitForWindow(kDialogClass, title);
  Check(box != nullptr, std::string("a message box titled ") + (title ? title : "anything"),
        __FILE__, __LINE__);
  return box;
}

struct Form1Controls {
  HWND form = nullptr;
  HWND report = nullptr;
  HWND txtFiles = nullptr;
};

Form1Controls WaitForForm1(const Program& program) {
  Form1Controls found;
  found.form = program.WaitForWindow(strings::win32::kForm1ClassName, "Form1");
  if (found.form == nullptr) return found;
  found.report = GetDlgItem(found.form, strings::win32::kReportId);
  found.txtFiles = GetDlgItem(found.form, strings::win32::kTxtFilesId);
  return found;
}

// Clicks Report and returns the message box that ends the run.
HWND ClickReport(const Program& program, const Form1Controls& controls, const char* boxTitle) {
  PostMessageA(controls.report, BM_CLICK, 0, 0);
  return WaitForBox(program, boxTitle);
}

void CloseForm1(const Program& program, const Form1Controls& controls) {
  PostMessageA(controls.form, WM_CLOSE, 0, 0);
  CHECK_EQ(program.WaitForExit(), 0);
}

std::string g_program;

// Sets a value of the user's settings for the processes started from now
// on, and puts the old one back.
class ScopedUserValue {
 public:
  ScopedUserValue(const char* subkey, const char* name, DWORD type, const void* data, DWORD size)
      : name_(name) {
    if (RegCreateKeyExA(HKEY_CURRENT_USER, subkey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                        nullptr, &key_, nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    DWORD oldSize = 0;
    had_ = RegQueryValueExA(key_, name_, nullptr, &oldType_, nullptr, &oldSize) == ERROR_SUCCESS;
    if (had_) {
      old_.resize(oldSize);
      had_ =
          RegQueryValueExA(key_, name_, nullptr, &oldType_, old_.data(), &oldSize) == ERROR_SUCCESS;
      old_.resize(oldSize);
    }
    RegSetValueExA(key_, name_, 0, type, static_cast<const BYTE*>(data), size);
  }
  ~ScopedUserValue() {
    if (key_ == nullptr) return;
    if (had_) {
      RegSetValueExA(key_, name_, 0, oldType_, old_.data(), static_cast<DWORD>(old_.size()));
    } else {
      RegDeleteValueA(key_, name_);
    }
    RegCloseKey(key_);
  }
  ScopedUserValue(const ScopedUserValue&) = delete;
  ScopedUserValue& operator=(const ScopedUserValue&) = delete;

 private:
  const char* name_;
  HKEY key_ = nullptr;
  bool had_ = false;
  DWORD oldType_ = 0;
  std::vector<BYTE> old_;
};

// Sets the DPI that wine gives the processes started from now on, and puts
// the old setting back. Windows itself applies a changed DPI only at the
// next sign-in, so the layout cases are for wine.
class ScopedDpi {
 public:
  explicit ScopedDpi(DWORD dpi)
      : value_("Control Panel\\Desktop", "LogPixels", REG_DWORD, &dpi, sizeof dpi) {}

 private:
  ScopedUserValue value_;
};

// The window as designed, at several DPIs: its client area, its two
// controls and nothing else.
void WindowLayout() {
  const struct {
    UINT dpi;
    // 4680 x 3090 twips.
    RECT client;
    // 840, 720, 3015 x 495 twips.
    RECT report;
    // 840, 1680, 3015 x 375 twips.
    RECT txtFiles;
  } cases[] = {
      {96, {0, 0, 312, 206}, {56, 48, 257, 81}, {56, 112, 257, 137}},
      // Edges that fall on a quarter pixel round down.
      {120, {0, 0, 390, 258}, {70, 60, 321, 101}, {70, 140, 321, 171}},
      // Edges that fall on a half pixel round up.
      {144, {0, 0, 468, 309}, {84, 72, 386, 122}, {84, 168, 386, 206}},
  };
  TempFolder folder;
  for (const auto& c : cases) {
    std::printf("  at %u DPI\n", c.dpi);
    const ScopedDpi dpi(c.dpi);
    const Program program(g_program, "", folder.path());
    const Form1Controls controls = WaitForForm1(program);
    CHECK(controls.form != nullptr);
    if (controls.form == nullptr) continue;

    RECT client;
    GetClientRect(controls.form, &client);
    CHECK_EQ(client, c.client);

    CHECK_EQ(Children(controls.form).size(), 2u);
    CHECK(controls.report != nullptr && controls.txtFiles != nullptr);
    if (controls.report == nullptr || controls.txtFiles == nullptr) continue;
    CHECK_EQ(ClassOf(controls.report), "Button");
    CHECK_EQ(TextOf(controls.report), "Report");
    CHECK_EQ(RectInParent(controls.report), c.report);
    CHECK_EQ(ClassOf(controls.txtFiles), "Edit");
    CHECK_EQ(TextOf(controls.txtFiles), "");
    CHECK_EQ(RectInParent(controls.txtFiles), c.txtFiles);
    const LONG_PTR editStyle = GetWindowLongPtrA(controls.txtFiles, GWL_STYLE);
    CHECK((editStyle & (ES_READONLY | ES_MULTILINE)) == 0);
    CHECK(IsWindowVisible(controls.report) && IsWindowVisible(controls.txtFiles));

    CloseForm1(program, controls);
  }
}

// A click runs the report over the folder the program was started in, shows
// the last reported name and ends with the "Done" box.
void RunInWorkingFolder() {
  TempFolder folder;
  const std::string region = Names({"a", "tex", "caf\xE9", "mirror"});
  folder.Write("a.3do", Block(region));
  folder.Write("tex.mip", "m");
  folder.Write("tex.srb", "s");
  const Program program(g_program, "", folder.path());
  const Form1Controls controls = WaitForForm1(program);
  CHECK(controls.report != nullptr);
  if (controls.report == nullptr) return;

  const HWND box = ClickReport(program, controls, "Ready");
  if (box == nullptr) return;
  const SeenBox seen = ReadBox(box);
  CHECK_EQ(seen.text, "Done");
  CHECK_EQ(seen.buttons.size(), 1u);
  if (seen.buttons.size() == 1) CHECK_EQ(seen.buttons[0], "OK");
  CHECK(!seen.icon);
  // Modal to Form1.
  CHECK(seen.owner == controls.form);
  CHECK(!IsWindowEnabled(controls.form));
  Answer(box);
  CHECK(IsWindowEnabled(controls.form));

  CHECK_EQ(folder.Read("strings.txt"),
           "\r\n***a.3do***\r\n"
           "a:3do\r\n"
           "tex:mip:srb\r\n"
           "caf\xE9===> No matching files found!\r\n" +
               FirstBlockSummary(region));
  // The last reported name, byte for byte; "mirror" is never reported.
  CHECK_EQ(TextOf(controls.txtFiles), "caf\xE9");

  // A run that reports no name leaves the box as it was.
  const std::string excluded = Names({"mirror", "car"});
  folder.Write("a.3do", Block(excluded));
  const HWND again = ClickReport(program, controls, "Ready");
  if (again == nullptr) return;
  CHECK_EQ(ReadBox(again).text, "Done");
  Answer(again);
  CHECK_EQ(folder.Read("strings.txt"), "\r\n***a.3do***\r\n" + FirstBlockSummary(excluded));
  CHECK_EQ(TextOf(controls.txtFiles), "caf\xE9");

  CloseForm1(program, controls);
}

// With a folder argument the run works there, whatever the working folder.
void RunInFolderArgument() {
  TempFolder folder;
  TempFolder elsewhere;
  const std::string region = Names({"solo"});
  folder.Write("m.3do", Block(region));
  const Program program(g_program, "\"" + folder.path() + "\"", elsewhere.path());
  const Form1Controls controls = WaitForForm1(program);
  CHECK(controls.report != nullptr);
  if (controls.report == nullptr) return;

  const HWND box = ClickReport(program, controls, "Ready");
  if (box == nullptr) return;
  CHECK_EQ(ReadBox(box).text, "Done");
  Answer(box);
  CHECK_EQ(folder.Read("strings.txt"),
           "\r\n***m.3do***\r\nsolo===> No matching files found!\r\n" + FirstBlockSummary(region));
  CHECK(!elsewhere.Exists("strings.txt"));
  CHECK_EQ(TextOf(controls.txtFiles), "solo");

  CloseForm1(program, controls);
}

// A file that another program holds open; sharing says what it lets others do.
class HeldFile {
 public:
  HeldFile(const std::string& path, DWORD sharing)
      : handle_(
            CreateFileA(path.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, 0, nullptr)) {
    Check(handle_ != INVALID_HANDLE_VALUE, "holds " + path, __FILE__, __LINE__);
  }
  ~HeldFile() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

 private:
  HANDLE handle_;
};

// The box of a save dialog that holds the file name: the edit of the name
// combo box of an Explorer-style dialog, or an older dialog's edit.
HWND FileNameBox(HWND dialog) {
  constexpr int kFileNameCombo = 0x47C;  // cmb13
  constexpr int kFileNameEdit = 0x480;   // edt1
  if (const HWND combo = GetDlgItem(dialog, kFileNameCombo);
      combo != nullptr && IsWindowVisible(combo)) {
    const HWND edit = FindWindowExA(combo, nullptr, "Edit", nullptr);
    return edit != nullptr ? edit : combo;
  }
  return GetDlgItem(dialog, kFileNameEdit);
}

// Waits for the dialog that asks where to save the report, owned by form.
HWND WaitForSaveDialog(const Program& program, HWND form) {
  const HWND dialog = program.WaitForWindow(kDialogClass, strings::win32::kSaveDialogTitle);
  Check(dialog != nullptr, "the save dialog", __FILE__, __LINE__);
  if (dialog != nullptr) CHECK(GetWindow(dialog, GW_OWNER) == form);
  return dialog;
}

// Types file into the save dialog and presses Save, as a user would.
void SaveAs(HWND dialog, const std::wstring& file) {
  const HWND name = FileNameBox(dialog);
  CHECK(name != nullptr);
  SendMessageTimeoutW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(file.c_str()), SMTO_ABORTIFHUNG,
                      kMessageTimeoutMs, nullptr);
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
}

// Types file into the save dialog and presses Save, or Cancel when file is
// empty, as a user would.
void SaveAs(HWND dialog, const std::string& file) {
  if (!file.empty()) {
    const HWND name = FileNameBox(dialog);
    CHECK(name != nullptr);
    SendMessageTimeoutA(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(file.c_str()),
                        SMTO_ABORTIFHUNG, kMessageTimeoutMs, nullptr);
  }
  const int button = file.empty() ? IDCANCEL : IDOK;
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, button)));
}

// The warning for a report that cannot be made: it names the report and the
// system's reason, and asks whether to save the report elsewhere.
void CheckOffersElsewhere(HWND box, HWND form, const std::string& report,
                          const std::string& reason) {
  const SeenBox seen = ReadBox(box);
  CHECK_EQ(seen.title, "Report failed");
  Check(seen.text.starts_with("The report " + report + " could not be made.") &&
            seen.text.find(reason) != std::string::npos &&
            seen.text.ends_with("Save the report elsewhere?"),
        "names " + report + ", says \"" + reason + "\" and offers: " + seen.text, __FILE__,
        __LINE__);
  CHECK(seen.icon);
  std::vector<std::string> buttons;
  for (const std::string& button : seen.buttons) buttons.push_back(Caption(button));
  CHECK(buttons == (std::vector<std::string>{"Yes", "No"}));
  CHECK(seen.owner == form);
}

// Whether program shows no dialog a while after the last one went: the run
// has ended without another box.
bool NoDialogFollows(const Program& program) {
  Sleep(500);
  return program.Window(kDialogClass, nullptr) == nullptr;
}

// A report that cannot be replaced ends the run with a warning that offers
// to save it elsewhere; No there, or Cancel in the save dialog, ends the run
// with nothing written and no "Done".
void ReportErrorWarns() {
  for (const bool cancelInDialog : {false, true}) {
    std::printf("  declined %s\n", cancelInDialog ? "in the save dialog" : "in the box");
    TempFolder folder;
    folder.Write("a.3do", Block(Names({"name"})));
    folder.Write("strings.txt", "old report");
    {
      // Another program holds the report open and does not share deletion.
      const HeldFile held(folder.Path("strings.txt"), FILE_SHARE_READ | FILE_SHARE_WRITE);
      const Program program(g_program, "", folder.path());
      const Form1Controls controls = WaitForForm1(program);
      CHECK(controls.report != nullptr);
      if (controls.report == nullptr) return;
      SendMessageTimeoutA(controls.txtFiles, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("before"),
                          SMTO_ABORTIFHUNG, kMessageTimeoutMs, nullptr);
      const HWND box = ClickReport(program, controls, nullptr);
      if (box == nullptr) return;
      CheckOffersElsewhere(box, controls.form, "strings.txt", "cannot delete strings.txt: ");
      if (cancelInDialog) {
        Press(box, "Yes");
        const HWND dialog = WaitForSaveDialog(program, controls.form);
        if (dialog == nullptr) return;
        // A file named for the folder (in the user's documents).
        CHECK_EQ(TextOf(FileNameBox(dialog)), "strings-" + Leaf(folder.path()) + ".txt");
        SaveAs(dialog, "");
        CHECK(WaitFor([&] { return !IsWindow(dialog); }));
      } else {
        Press(box, "No");
      }
      CHECK(NoDialogFollows(program));
      CHECK(IsWindowEnabled(controls.form));
      // No input is read before the report exists, so nothing was shown.
      CHECK_EQ(TextOf(controls.txtFiles), "before");
      CloseForm1(program, controls);
    }
    CHECK_EQ(folder.Read("strings.txt"), "old report");
  }
}

// The report saved elsewhere is the report the folder would have had. A file
// that cannot be created either, or that is an input file of the run, gets
// the offer again, from where the user chose last.
void ReportSavedElsewhere() {
  TempFolder folder;
  const std::string region = Names({"name", "tex"});
  folder.Write("a.3do", Block(region));
  folder.Write("tex.mip", "m");
  folder.Write("strings.txt", "old report");
  TempFolder elsewhere;
  elsewhere.Write("held.txt", "held");
  const std::string heldPath = elsewhere.Path("held.txt");
  const std::string chosen = elsewhere.Path("report.txt");
  {
    const HeldFile heldReport(folder.Path("strings.txt"), FILE_SHARE_READ | FILE_SHARE_WRITE);
    // Held with no sharing at all: it cannot be written either.
    const HeldFile held(heldPath, 0);
    const Program program(g_program, "", folder.path());
    const Form1Controls controls = WaitForForm1(program);
    CHECK(controls.report != nullptr);
    if (controls.report == nullptr) return;

    const HWND box = ClickReport(program, controls, nullptr);
    if (box == nullptr) return;
    CheckOffersElsewhere(box, controls.form, "strings.txt", "cannot delete strings.txt: ");
    Press(box, "Yes");
    const HWND dialog = WaitForSaveDialog(program, controls.form);
    if (dialog == nullptr) return;
    SaveAs(dialog, heldPath);
    // The dialog asks whether to replace the file that is there.
    HWND replace = nullptr;
    CHECK(WaitFor([&] { return (replace = program.OwnedDialog(dialog)) != nullptr; }));
    if (replace == nullptr) return;
    Press(replace, "Yes");

    const HWND again = WaitForBox(program, "Report failed");
    if (again == nullptr) return;
    CheckOffersElsewhere(again, controls.form, heldPath, "cannot create " + heldPath + ": ");
    Press(again, "Yes");
    const HWND dialogAgain = WaitForSaveDialog(program, controls.form);
    if (dialogAgain == nullptr) return;
    // The last choice, whose folder the dialog shows.
    const std::string suggested = TextOf(FileNameBox(dialogAgain));
    Check(suggested == heldPath || suggested == "held.txt", "suggests " + suggested, __FILE__,
          __LINE__);
    // An input file of the run is refused, and the offer comes again.
    const std::string input = folder.Path("a.3do");
    SaveAs(dialogAgain, input);
    HWND replaceInput = nullptr;
    CHECK(WaitFor([&] { return (replaceInput = program.OwnedDialog(dialogAgain)) != nullptr; }));
    if (replaceInput == nullptr) return;
    Press(replaceInput, "Yes");
    const HWND refused = WaitForBox(program, "Report failed");
    if (refused == nullptr) return;
    CheckOffersElsewhere(
        refused, controls.form, input,
        "cannot create " + input + ": the report would overwrite an input file of the run");
    Press(refused, "Yes");
    // A name without an exact ANSI form is refused too: the ANSI functions
    // would take U+FF3C FULLWIDTH REVERSE SOLIDUS for '\\', a file in a
    // folder "x".
    const std::wstring unnamed = WidePathOf(elsewhere.path()) + L"\\x\uFF3Creport.txt";
    std::string shown;
    if (strings::AnsiFromWide(unnamed, shown)) {
      std::printf("  skipped the name without an ANSI form: code page %u has one\n", GetACP());
    } else {
      const HWND dialogWide = WaitForSaveDialog(program, controls.form);
      if (dialogWide == nullptr) return;
      SaveAs(dialogWide, unnamed);
      const HWND refusedWide = WaitForBox(program, "Report failed");
      if (refusedWide == nullptr) return;
      CheckOffersElsewhere(refusedWide, controls.form, shown,
                           "cannot create " + shown + ": " + std::string(strings::kNoAnsiForm));
      Press(refusedWide, "Yes");
    }
    const HWND dialogLast = WaitForSaveDialog(program, controls.form);
    if (dialogLast == nullptr) return;
    SaveAs(dialogLast, chosen);

    const HWND done = WaitForBox(program, "Ready");
    if (done == nullptr) return;
    CHECK_EQ(ReadBox(done).text, "Done");
    Answer(done);
    CHECK_EQ(TextOf(controls.txtFiles), "tex");
    CloseForm1(program, controls);
  }
  CHECK_EQ(elsewhere.Read("report.txt"),
           "\r\n***a.3do***\r\n"
           "name===> No matching files found!\r\n"
           "tex:mip\r\n" +
               FirstBlockSummary(region));
  CHECK_EQ(elsewhere.Read("held.txt"), "held");
  CHECK_EQ(folder.Read("strings.txt"), "old report");
  CHECK_EQ(folder.Read("a.3do"), Block(region));
}

// The save dialog suggests a file named for the folder in the user's
// documents: the reports of two folders that cannot hold them do not take
// each other's place. Saved there as suggested, the report is whole.
void SaveDialogSuggestsAFileForTheFolder() {
  TempFolder parent;
  // Bytes as they are: 0xE9 is no ASCII.
  const std::string name = "caf\xE9";
  const std::string folder = parent.Path(name);
  CHECK(CreateDirectoryA(folder.c_str(), nullptr));
  const std::string region = Names({"name"});
  const std::string input = folder + "\\a.3do";
  const std::string report = folder + "\\strings.txt";
  const std::string suggested = "strings-" + name + ".txt";
  const std::string saved = DocumentsFolder() + "\\" + suggested;
  const struct {
    const char* how;
    std::string arguments;
    std::string workingFolder;
  } cases[] = {
      {"started in it", "", folder},
      {"named with a backslash at the end", folder + "\\", parent.path()},
      {"named through ..", name + "\\..\\" + name, parent.path()},
  };
  for (const auto& c : cases) {
    std::printf("  %s\n", c.how);
    for (const std::string& file : {input, report}) {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << (file == input ? Block(region) : "old report");
    }
    DeleteFileA(saved.c_str());
    {
      const HeldFile held(report, FILE_SHARE_READ | FILE_SHARE_WRITE);
      const Program program(g_program, c.arguments, c.workingFolder);
      const Form1Controls controls = WaitForForm1(program);
      CHECK(controls.report != nullptr);
      if (controls.report == nullptr) break;
      const HWND box = ClickReport(program, controls, nullptr);
      if (box == nullptr) break;
      // The reason names the folder as given.
      CheckOffersElsewhere(box, controls.form, "strings.txt", "strings.txt: ");
      Press(box, "Yes");
      const HWND dialog = WaitForSaveDialog(program, controls.form);
      if (dialog == nullptr) break;
      CHECK_EQ(TextOf(FileNameBox(dialog)), suggested);
      // Save, as suggested.
      PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
      const HWND done = WaitForBox(program, "Ready");
      if (done == nullptr) break;
      Answer(done);
      CloseForm1(program, controls);
    }
    std::ifstream in(saved, std::ios::binary);
    const std::string written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    CHECK_EQ(written, "\r\n***a.3do***\r\nname===> No matching files found!\r\n" +
                          FirstBlockSummary(region));
  }
  DeleteFileA(saved.c_str());
  DeleteFileA(input.c_str());
  DeleteFileA(report.c_str());
  RemoveDirectoryA(folder.c_str());
}

// The control that has the keyboard focus in the program's window thread.
HWND FocusOf(HWND form) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(form, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

// Posts a key press and release to control, as the keyboard would.
void PressKey(HWND control, WPARAM key) {
  PostMessageA(control, WM_KEYDOWN, key, 1);
  PostMessageA(control, WM_KEYUP, key, 1 | (1u << 30) | (1u << 31));
}

// Without a mouse: the focus starts on Report, Tab moves between the two
// controls, Space on Report runs the report.
void KeyboardReachesBothControls() {
  TempFolder folder;
  const std::string region = Names({"key"});
  folder.Write("k.3do", Block(region));
  const Program program(g_program, "", folder.path());
  const Form1Controls controls = WaitForForm1(program);
  CHECK(controls.report != nullptr);
  if (controls.report == nullptr) return;

  CHECK(WaitFor([&] { return FocusOf(controls.form) == controls.report; }));
  PressKey(controls.report, VK_TAB);
  CHECK(WaitFor([&] { return FocusOf(controls.form) == controls.txtFiles; }));
  PressKey(controls.txtFiles, VK_TAB);
  CHECK(WaitFor([&] { return FocusOf(controls.form) == controls.report; }));

  PressKey(controls.report, VK_SPACE);
  const HWND box = WaitForBox(program, "Ready");
  if (box == nullptr) return;
  Answer(box);
  CHECK_EQ(folder.Read("strings.txt"),
           "\r\n***k.3do***\r\nkey===> No matching files found!\r\n" + FirstBlockSummary(region));
  // The focus comes back to where it was.
  CHECK(WaitFor([&] { return FocusOf(controls.form) == controls.report; }));

  CloseForm1(program, controls);
}

// The height of the font a control draws with, in pixels.
LONG FontHeight(HWND control) {
  const auto font = reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0));
  LOGFONTW logFont{};
  if (font == nullptr || GetObjectW(font, sizeof logFont, &logFont) == 0) return 0;
  return logFont.lfHeight < 0 ? -logFont.lfHeight : logFont.lfHeight;
}

// A move to a monitor of another DPI, which wine cannot show: a Form1 made in
// this process gets the message that the system sends then, and lays itself
// out anew in the rectangle the system suggests.
void DpiChangeLaysOutAnew() {
  const HINSTANCE instance = GetModuleHandleA(nullptr);
  CHECK(strings::win32::RegisterForm1(instance));
  const HWND form = strings::win32::CreateForm1(instance, ".");
  CHECK(form != nullptr);
  if (form == nullptr) return;
  const HWND report = GetDlgItem(form, strings::win32::kReportId);
  const HWND txtFiles = GetDlgItem(form, strings::win32::kTxtFilesId);
  CHECK_EQ(GetDpiForWindow(form), 96u);
  CHECK_EQ(RectInParent(report), (RECT{56, 48, 257, 81}));
  const LONG fontAt96 = FontHeight(report);
  CHECK(fontAt96 > 0);
  RECT at96;
  GetWindowRect(form, &at96);

  RECT suggested{at96.left, at96.top, at96.left + 500, at96.top + 350};
  SendMessageA(form, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  RECT window;
  GetWindowRect(form, &window);
  CHECK_EQ(window, suggested);
  CHECK_EQ(RectInParent(report), (RECT{84, 72, 386, 122}));
  CHECK_EQ(RectInParent(txtFiles), (RECT{84, 168, 386, 206}));
  const LONG fontAt144 = FontHeight(report);
  Check(fontAt144 * 2 >= fontAt96 * 3 - 2 && fontAt144 * 2 <= fontAt96 * 3 + 2,
        "font of " + std::to_string(fontAt144) + " pixels at 144 DPI, of " +
            std::to_string(fontAt96) + " at 96",
        __FILE__, __LINE__);
  CHECK(reinterpret_cast<HFONT>(SendMessageA(txtFiles, WM_GETFONT, 0, 0)) ==
        reinterpret_cast<HFONT>(SendMessageA(report, WM_GETFONT, 0, 0)));

  // And back.
  SendMessageA(form, WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&at96));
  GetWindowRect(form, &window);
  CHECK_EQ(window, at96);
  CHECK_EQ(RectInParent(report), (RECT{56, 48, 257, 81}));
  CHECK_EQ(RectInParent(txtFiles), (RECT{56, 112, 257, 137}));
  CHECK_EQ(FontHeight(txtFiles), fontAt96);

  DestroyWindow(form);
  UnregisterClassA(strings::win32::kForm1ClassName, instance);
}

// What a Form1 made in this process saw while it was running: the window
// procedure that the test puts in front of Form1's counts the paints, the
// messages from other threads and the close requests that came inside a
// click on Report before its "Done" box was up.
struct DuringRun {
  WNDPROC form1Procedure = nullptr;
  bool clicking = false;
  int paints = 0;
  int pings = 0;
  int closes = 0;
} g_duringRun;

bool DoneBoxUp() { return FindWindowA(kDialogClass, "Ready") != nullptr; }

LRESULT CALLBACK RecordingProcedure(HWND form, UINT message, WPARAM wParam, LPARAM lParam) {
  if (g_duringRun.clicking && !DoneBoxUp()) {
    if (message == WM_PAINT) ++g_duringRun.paints;
    if (message == WM_NULL && InSendMessage()) ++g_duringRun.pings;
    if (message == WM_CLOSE) ++g_duringRun.closes;
  }
  return CallWindowProcA(g_duringRun.form1Procedure, form, message, wParam, lParam);
}

// Dispatches what waits in this thread's queue; a quit left by a window of
// an earlier case is dropped. Returns whether a quit was waiting.
bool DrainQueue() {
  bool quit = false;
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      quit = true;
    } else {
      DispatchMessageA(&message);
    }
  }
  return quit;
}

// A Form1 made, shown and recorded in this process, over folder, and a
// thread that answers every box that comes up over it.
class OwnForm1 {
 public:
  explicit OwnForm1(const std::string& folder) : instance_(GetModuleHandleA(nullptr)) {
    CHECK(strings::win32::RegisterForm1(instance_));
    form_ = strings::win32::CreateForm1(instance_, folder);
    CHECK(form_ != nullptr);
    if (form_ == nullptr) return;
    report_ = GetDlgItem(form_, strings::win32::kReportId);
    ShowWindow(form_, SW_SHOWNORMAL);
    UpdateWindow(form_);
    DrainQueue();
    g_duringRun = DuringRun{};
    g_duringRun.form1Procedure = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(form_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordingProcedure)));
    answerer_ = std::thread([this] {
      std::vector<HWND> answered;
      while (!stop_) {
        HWND box = nullptr;
        while ((box = FindWindowExA(nullptr, box, kDialogClass, nullptr)) != nullptr) {
          if (GetWindow(box, GW_OWNER) != form_ || !IsWindowVisible(box) ||
              std::find(answered.begin(), answered.end(), box) != answered.end()) {
            continue;
          }
          answered.push_back(box);
          ++boxes_;
          // OK, or No when the box asks.
          HWND last = nullptr;
          for (HWND child : Children(box)) {
            if (IsWindowVisible(child) && ClassOf(child) == "Button") last = child;
          }
          PostMessageA(last, BM_CLICK, 0, 0);
        }
        Sleep(10);
      }
    });
  }
  ~OwnForm1() {
    stop_ = true;
    answerer_.join();
    if (IsWindow(form_)) DestroyWindow(form_);
    DrainQueue();
    UnregisterClassA(strings::win32::kForm1ClassName, instance_);
  }
  OwnForm1(const OwnForm1&) = delete;
  OwnForm1& operator=(const OwnForm1&) = delete;

  HWND form() const { return form_; }
  // Clicks Report, as the keyboard or the mouse would, and returns when the
  // click is over.
  void ClickReport() const {
    g_duringRun.clicking = true;
    SendMessageA(report_, BM_CLICK, 0, 0);
    g_duringRun.clicking = false;
  }
  HWND report() const { return report_; }
  // How many boxes came up so far.
  int boxes() const { return boxes_; }

 private:
  HINSTANCE instance_;
  HWND form_ = nullptr;
  HWND report_ = nullptr;
  std::atomic<bool> stop_ = false;
  std::atomic<int> boxes_ = 0;
  std::thread answerer_;
};

std::string ReportOfAB() {
  return "\r\n***a.3do***\r\na:3do\r\nb===> No matching files found!\r\n" +
         FirstBlockSummary(Names({"a", "b"}));
}

// During a run, the window paints and answers other threads (the system's
// check whether it hangs is such a message), but takes no click. The paint,
// the message and a second click all wait when the run starts, which
// answers them at once: without that, the paint and the message would wait
// for the "Done" box's own message loop, and a click let through would start
// a second run inside the first.
void RunAnswersTheDesktop() {
  TempFolder folder;
  folder.Write("a.3do", Block(Names({"a", "b"})));
  OwnForm1 own(folder.path());
  if (own.form() == nullptr) return;
  DWORD_PTR answered = 0;
  std::atomic<bool> pinged = false;
  std::thread ping([&] {
    pinged =
        SendMessageTimeoutA(own.form(), WM_NULL, 0, 0, SMTO_NORMAL, kTimeoutMs, &answered) != 0;
  });
  // The message from the other thread waits in this thread's queue.
  CHECK(WaitFor([] { return (HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE) != 0; }));
  const RECT corner{0, 0, 8, 8};
  InvalidateRect(own.form(), &corner, TRUE);
  PostMessageA(own.report(), BM_CLICK, 0, 0);

  own.ClickReport();
  ping.join();
  CHECK(!DrainQueue());
  CHECK(pinged);
  CHECK_EQ(g_duringRun.pings, 1);
  CHECK(g_duringRun.paints >= 1);
  CHECK_EQ(own.boxes(), 1);
  CHECK_EQ(folder.Read("strings.txt"), ReportOfAB());
  CHECK(IsWindow(own.form()));
}

// Keys and clicks that wait when the run starts, posted ones too, are
// dropped, not kept for the "Done" box's message loop to hand on: TxtFiles,
// which the run leaves alone (every name is excluded), keeps its text.
void InputDuringRunIsDropped() {
  TempFolder folder;
  folder.Write("a.3do", Block(Names({"\x7Fhidden", "mirror"})));
  OwnForm1 own(folder.path());
  if (own.form() == nullptr) return;
  const HWND txtFiles = GetDlgItem(own.form(), strings::win32::kTxtFilesId);
  SetWindowTextA(txtFiles, "before");
  PostMessageA(txtFiles, WM_KEYDOWN, 'X', 1);
  PostMessageA(txtFiles, WM_CHAR, 'x', 1);
  PostMessageA(txtFiles, WM_KEYUP, 'X', 0xC0000001);
  PostMessageA(txtFiles, WM_LBUTTONDBLCLK, 0, 0);

  own.ClickReport();
  CHECK(!DrainQueue());
  CHECK_EQ(own.boxes(), 1);
  CHECK_EQ(TextOf(txtFiles), "before");
}

// A close request that comes while the run holds the message loop, from the
// title bar's menu or another program, is answered during the run: the run
// stops and leaves no report, old or cut, nor its temporary file, no box
// comes up, and once the run returns the window closes and the program's
// message loop ends. Posted before the click, the request waits when the
// run starts; a request the run did not answer would be answered by the
// "Done" box's message loop.
void CloseDuringRunEndsWhenTheRunReturns() {
  const struct {
    const char* how;
    UINT message;
    WPARAM wParam;
  } cases[] = {
      {"WM_CLOSE", WM_CLOSE, 0},
      {"SC_CLOSE", WM_SYSCOMMAND, SC_CLOSE},
  };
  for (const auto& c : cases) {
    std::printf("  %s\n", c.how);
    TempFolder folder;
    folder.Write("a.3do", Block(Names({"a", "b"})));
    folder.Write("strings.txt", "an old report");
    OwnForm1 own(folder.path());
    if (own.form() == nullptr) continue;
    PostMessageA(own.form(), c.message, c.wParam, 0);
    own.ClickReport();
    CHECK_EQ(g_duringRun.closes, 1);
    CHECK(!IsWindow(own.form()));
    CHECK_EQ(own.boxes(), 0);
    // The program's message loop ends.
    CHECK(DrainQueue());
    CHECK(!folder.Exists("strings.txt"));
    CHECK(!folder.HasTemporaryReport());
  }
}

// Whether this runs under wine.
bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A model that takes the run seconds to read and shows no name: one string
// block whose region is all 0x00 bytes, each the end of an empty name, which
// is excluded. The bytes past the header are never written, so the file
// takes little room where the system keeps it sparse.
void WriteLongModel(const std::string& path, LONGLONG size) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  CHECK(file != INVALID_HANDLE_VALUE);
  if (file == INVALID_HANDLE_VALUE) return;
  std::string header = Block("", static_cast<int32_t>(size - 12 + 1));
  DWORD written = 0;
  CHECK(WriteFile(file, header.data(), static_cast<DWORD>(header.size()), &written, nullptr));
  LARGE_INTEGER end;
  end.QuadPart = size;
  CHECK(SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file));
  CloseHandle(file);
}

// Sends the user's input through the system, as the mouse and the keyboard
// would: the program gets it as input, not as posted messages.
void SendUserInput(std::vector<INPUT> inputs) {
  CHECK_EQ(SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)),
           static_cast<UINT>(inputs.size()));
}

// A left click at point, in screen coordinates.
void ClickAt(POINT point) {
  const int width = GetSystemMetrics(SM_CXSCREEN);
  const int height = GetSystemMetrics(SM_CYSCREEN);
  INPUT move{};
  move.type = INPUT_MOUSE;
  move.mi.dx = MulDiv(point.x, 65536, width) + 1;
  move.mi.dy = MulDiv(point.y, 65536, height) + 1;
  move.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  INPUT down = move;
  down.mi.dwFlags = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_ABSOLUTE;
  INPUT up = move;
  up.mi.dwFlags = MOUSEEVENTF_LEFTUP | MOUSEEVENTF_ABSOLUTE;
  SendUserInput({move, down, up});
}

// Keys pressed in turn, then let go in the other order.
void PressKeys(std::initializer_list<WORD> keys) {
  std::vector<INPUT> inputs;
  for (const WORD key : keys) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    inputs.push_back(input);
  }
  for (auto key = std::rbegin(keys); key != std::rend(keys); ++key) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = *key;
    input.ki.dwFlags = KEYEVENTF_KEYUP;
    inputs.push_back(input);
  }
  SendUserInput(std::move(inputs));
}

// The middle of form's close button on its title bar, as the window itself
// tells it (WM_NCHITTEST), or nothing when it has none there.
std::optional<POINT> CloseButtonOf(HWND form) {
  RECT window;
  GetWindowRect(form, &window);
  RECT client{};
  GetClientRect(form, &client);
  POINT clientTop{0, 0};
  ClientToScreen(form, &clientTop);
  // Along the middle of the title bar, from the right edge inwards.
  const LONG y = (window.top + clientTop.y) / 2;
  LONG first = -1;
  LONG last = -1;
  for (LONG x = window.right - 1; x > window.left && (first < 0 || last < 0); --x) {
    DWORD_PTR hit = HTNOWHERE;
    SendMessageTimeoutA(form, WM_NCHITTEST, 0, MAKELPARAM(x, y), SMTO_ABORTIFHUNG,
                        kMessageTimeoutMs, &hit);
    if (hit == HTCLOSE && first < 0) first = x;
    if (hit != HTCLOSE && first >= 0) last = x + 1;
  }
  if (first < 0 || last < 0) return std::nullopt;
  return POINT{(first + last) / 2, y};
}

// The user closes the window during a run, as a user does: a click on the
// title bar's close button or Alt+F4, sent through the system as real input,
// while the run reads a model that takes it seconds and shows no name. The
// run stops, no box comes up, the program ends at once with status 0, and
// the folder holds no report and no temporary file. Under wine the window is
// left unmanaged (the X11 driver's Managed set to N): wine draws its title
// bar, as Windows does, and hides a closing window at once, where a managed
// one waits 2 s for the window manager that the test's display lacks.
void UserClosesDuringRun() {
  constexpr LONGLONG kModelSize = LONGLONG{64} << 20;
  // How long the program may take to end after the close.
  constexpr DWORD kCloseBoundMs = 1000;
  const char no[] = "N";
  std::optional<ScopedUserValue> unmanaged;
  if (UnderWine()) {
    unmanaged.emplace("Software\\Wine\\X11 Driver", "Managed", REG_SZ, no,
                      static_cast<DWORD>(sizeof no));
  }
  TempFolder folder;
  WriteLongModel(folder.Path("huge.3do"), kModelSize);
  const char* ways[] = {"the close button", "Alt+F4"};
  for (const char* way : ways) {
    std::printf("  %s\n", way);
    const Program program(g_program, "", folder.path());
    const Form1Controls controls = WaitForForm1(program);
    CHECK(controls.report != nullptr);
    if (controls.report == nullptr) continue;
    const std::optional<POINT> closeButton = CloseButtonOf(controls.form);
    Check(closeButton.has_value(), "a close button on the title bar", __FILE__, __LINE__);
    if (!closeButton) continue;
    SetForegroundWindow(controls.form);
    CHECK(WaitFor([&] { return GetForegroundWindow() == controls.form; }));

    PostMessageA(controls.report, BM_CLICK, 0, 0);
    // The run writes its report under a temporary name once it has begun.
    CHECK(WaitFor([&] { return folder.HasTemporaryReport(); }));
    Sleep(300);
    const bool running =
        program.WaitForExit(0) == -1 && program.Window(kDialogClass, nullptr) == nullptr;
    Check(running, "the run still going when the user closes the window", __FILE__, __LINE__);
    if (!running) continue;

    LARGE_INTEGER frequency, asked, ended;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&asked);
    if (way == ways[0]) {
      ClickAt(*closeButton);
    } else {
      PressKeys({VK_MENU, VK_F4});
    }
    const long long status = program.WaitForExit(kCloseBoundMs);
    QueryPerformanceCounter(&ended);
    const double seconds = static_cast<double>(ended.QuadPart - asked.QuadPart) /
                           static_cast<double>(frequency.QuadPart);
    if (status == -1) {
      Check(false,
            std::string("the program ended within 1 s of the close") +
                (program.Window(kDialogClass, nullptr) != nullptr ? ": a box is up" : ""),
            __FILE__, __LINE__);
      continue;
    }
    std::printf("  the program ended %.3f s after %s\n", seconds, way);
    CHECK_EQ(status, 0);
    CHECK(!folder.Exists("strings.txt"));
    CHECK(!folder.HasTemporaryReport());
    CHECK(folder.Exists("huge.3do"));
  }
}

// A command line the program does not take: a box that says what is wrong
// in a sentence and how to call it in one line, exit status 2, and no window.
void UsageErrors() {
  TempFolder folder;
  folder.Write("file", "x");
  const std::string quoted = "\"" + folder.path() + "\"";
  const struct {
    std::string arguments;
    std::string problem;
    std::wstring wide = {};
  } cases[] = {
      {quoted + " " + quoted, "More than one folder was given."},
      {"-x", "There is no option '-x'."},
      {"--foo", "There is no option '--foo'."},
      {"--ask-folder --ask-folder", "There is no option '--ask-folder'."},
      {"\"" + folder.Path("file") + "\"",
       "The folder '" + folder.Path("file") + "' cannot be opened: "},
      {"\"" + folder.Path("missing") + "\"",
       "The folder '" + folder.Path("missing") + "' cannot be opened: "},
      {"\"\"", "The folder name is empty."},
      // U+FF3C, which the C runtime would hand over as '\\'.
      {"", "An argument has characters outside the ANSI code page.", L"x\uFF3C..\uFF3Cvictim"},
  };
  for (const auto& c : cases) {
    const Program program(g_program, c.arguments, folder.path(), c.wide);
    const HWND box = WaitForBox(program, "3do-strings");
    if (box == nullptr) continue;
    const SeenBox seen = ReadBox(box);
    Check(seen.text.rfind(c.problem, 0) == 0 &&
              seen.text.ends_with(".\n\nUsage: 3do-strings [--ask-folder] [DIR]"),
          c.arguments + " -> " + seen.text, __FILE__, __LINE__);
    CHECK(program.Window(strings::win32::kForm1ClassName, nullptr) == nullptr);
    Answer(box);
    CHECK_EQ(program.WaitForExit(), 2);
  }
  CHECK(!folder.Exists("strings.txt"));
}

// --help and --version: a box with the text, exit status 0, and no window.
void HelpAndVersion() {
  TempFolder folder;
  const struct {
    const char* arguments;
    const char* text;
  } cases[] = {
      {"--help", "Usage: 3do-strings [--ask-folder] [DIR]\n"},
      {"--version", "3do-strings " STRINGS_VERSION "\n"},
      {"--ask-folder --help", "Usage: 3do-strings [--ask-folder] [DIR]\n"},
  };
  for (const auto& c : cases) {
    const Program program(g_program, c.arguments, folder.path());
    const HWND box = WaitForBox(program, "3do-strings");
    if (box == nullptr) continue;
    const SeenBox seen = ReadBox(box);
    Check(seen.text.rfind(c.text, 0) == 0, std::string(c.arguments) + " -> " + seen.text, __FILE__,
          __LINE__);
    CHECK(program.Window(strings::win32::kForm1ClassName, nullptr) == nullptr);
    Answer(box);
    CHECK_EQ(program.WaitForExit(), 0);
  }
}

// Waits for the folder dialog of --ask-folder; nullptr if none comes up.
HWND WaitForFolderDialog(const Program& program) {
  const HWND dialog = program.WaitForWindow(kDialogClass, strings::win32::kAskFolderTitle);
  Check(dialog != nullptr, "the folder dialog", __FILE__, __LINE__);
  return dialog;
}

// --ask-folder without DIR: the folder dialog first, open on the working
// folder. Cancel ends the program; a folder chosen opens Form1 on it. A
// folder whose name has no exact ANSI form is refused, with a box that
// says why, and the dialog comes again.
void AskFolder() {
  TempFolder folder;
  const std::string region = Names({"asked"});
  folder.Write("m.3do", Block(region));
  {
    const Program program(g_program, "--ask-folder", folder.path());
    const HWND dialog = WaitForFolderDialog(program);
    if (dialog == nullptr) return;
    CHECK(program.Window(strings::win32::kForm1ClassName, nullptr) == nullptr);
    PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    CHECK_EQ(program.WaitForExit(), 0);
  }
  // A folder in the working folder whose name the ANSI functions would take
  // for "x\y", a folder "y" in a folder "x".
  const std::wstring unnamed = L"x\uFF3Cy";
  const std::wstring unnamedPath = WidePathOf(folder.path()) + L"\\" + unnamed;
  std::string shown;
  const bool refusable = !strings::AnsiFromWide(unnamed, shown);
  if (refusable) {
    CHECK(CreateDirectoryW(unnamedPath.c_str(), nullptr));
  } else {
    std::printf("  skipped the name without an ANSI form: code page %u has one\n", GetACP());
  }
  {
    const Program program(g_program, "--ask-folder", folder.path());
    HWND dialog = WaitForFolderDialog(program);
    if (dialog == nullptr) return;
    if (refusable) {
      // Named relative to the folder the dialog shows.
      SaveAs(dialog, unnamed);
      const HWND refused = WaitForBox(program, "3do-strings");
      if (refused == nullptr) return;
      const SeenBox seen = ReadBox(refused);
      Check(seen.text.starts_with("The folder ") &&
                seen.text.find("cannot be used: its name has characters outside the ANSI code "
                               "page.") != std::string::npos,
            "says why: " + seen.text, __FILE__, __LINE__);
      CHECK(seen.icon);
      CHECK(program.Window(strings::win32::kForm1ClassName, nullptr) == nullptr);
      Answer(refused);
      dialog = WaitForFolderDialog(program);
      if (dialog == nullptr) return;
      SaveAs(dialog, WidePathOf(folder.path()));
    } else {
      // "." is the folder the dialog shows: the working folder.
      SaveAs(dialog, std::wstring(L"."));
    }
    const Form1Controls controls = WaitForForm1(program);
    CHECK(controls.report != nullptr);
    if (controls.report == nullptr) return;
    const HWND box = ClickReport(program, controls, "Ready");
    if (box == nullptr) return;
    Answer(box);
    CloseForm1(program, controls);
  }
  CHECK_EQ(folder.Read("strings.txt"),
           "\r\n***m.3do***\r\nasked===> No matching files found!\r\n" + FirstBlockSummary(region));
  if (refusable) CHECK(RemoveDirectoryW(unnamedPath.c_str()));
}

}  // namespace

int main(int argc, char** argv) {
  // Sizes and DPIs of the program's windows as they are, not scaled for this process.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  g_program = argc > 1 ? argv[1] : ParentFolder(ThisProgram()) + "\\3do-strings.exe";
  const struct {
    const char* name;
    void (*run)();
  } tests[] = {
      {"WindowLayout", WindowLayout},
      {"RunInWorkingFolder", RunInWorkingFolder},
      {"RunInFolderArgument", RunInFolderArgument},
      {"ReportErrorWarns", ReportErrorWarns},
      {"ReportSavedElsewhere", ReportSavedElsewhere},
      {"SaveDialogSuggestsAFileForTheFolder", SaveDialogSuggestsAFileForTheFolder},
      {"KeyboardReachesBothControls", KeyboardReachesBothControls},
      {"UsageErrors", UsageErrors},
      {"HelpAndVersion", HelpAndVersion},
      {"AskFolder", AskFolder},
      {"DpiChangeLaysOutAnew", DpiChangeLaysOutAnew},
      {"RunAnswersTheDesktop", RunAnswersTheDesktop},
      {"InputDuringRunIsDropped", InputDuringRunIsDropped},
      {"CloseDuringRunEndsWhenTheRunReturns", CloseDuringRunEndsWhenTheRunReturns},
      {"UserClosesDuringRun", UserClosesDuringRun},
  };
  int passed = 0;
  int failed = 0;
  for (const auto& test : tests) {
    if (argc > 2 && std::find(argv + 2, argv + argc, std::string_view(test.name)) == argv + argc) {
      continue;
    }
    const int before = failures;
    std::printf("[ RUN  ] %s\n", test.name);
    std::fflush(stdout);
    test.run();
    const bool ok = failures == before;
    std::printf("[ %s ] %s\n", ok ? " OK " : "FAIL", test.name);
    std::fflush(stdout);
    (ok ? passed : failed)++;
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}

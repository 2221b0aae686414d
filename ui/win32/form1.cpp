#include "ui/win32/form1.h"

#include <commdlg.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "dist/windows_icon.h"
#include "report/platform.h"
#include "ui/shared/report_click.h"
#include "ui/shared/report_name.h"

namespace strings::win32 {

namespace {

constexpr DWORD kForm1Style = WS_OVERLAPPEDWINDOW;
constexpr DWORD kForm1ExStyle = 0;
constexpr UINT kDefaultDpi = USER_DEFAULT_SCREEN_DPI;

// What one Form1 keeps; it lives from WM_NCCREATE to WM_NCDESTROY. It
// draws and asks for the click; what a click runs and says is ReportClick's.
struct Form1State final : ReportWindow {
  explicit Form1State(std::string folder) : click(std::move(folder)) {}

  void ShowName(std::string_view name) override;
  void AnswerDesktop() override;
  bool ShowOutcome(const RunOutcome& outcome) override;
  std::optional<SaveChoice> AskWhereToSave(bool first) override;

  ReportClick click;
  HWND form = nullptr;
  HWND report = nullptr;
  HWND txtFiles = nullptr;
  // The control that had the focus when the window was last deactivated.
  HWND focus = nullptr;
  // Owned; nullptr means the stock GUI font.
  HFONT font = nullptr;
  UINT dpi = kDefaultDpi;
  // The name TxtFiles shows, with its terminating NUL.
  std::string shownName;
  // Where the save dialog starts next within a click: a full path, or a bare
  // name to put in the user's documents.
  std::wstring savePath;
};

Form1State* StateOf(HWND form) {
  return reinterpret_cast<Form1State*>(GetWindowLongPtrA(form, GWLP_USERDATA));
}

// The per-monitor DPI functions exist from Windows 10 1607 on; looked up at
// run time so that the program still starts on older systems.
template <typename Function>
Function* User32Function(const char* name) {
  const HMODULE user32 = GetModuleHandleA("user32.dll");
  if (user32 == nullptr) return nullptr;
  return reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

UINT SystemDpi() {
  const HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : kDefaultDpi;
}

UINT WindowDpi(HWND window) {
  if (auto* getDpiForWindow = User32Function<decltype(GetDpiForWindow)>("GetDpiForWindow")) {
    if (const UINT dpi = getDpiForWindow(window); dpi != 0) return dpi;
  }
  return SystemDpi();
}

// The system's message font at dpi, or nullptr when the system has none.
HFONT CreateMessageFont(UINT dpi) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (auto* forDpi =
          User32Function<decltype(SystemParametersInfoForDpi)>("SystemParametersInfoForDpi")) {
    if (forDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) {
      return CreateFontIndirectW(&metrics.lfMessageFont);
    }
  }
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return nullptr;
  // These metrics are for the system DPI.
  metrics.lfMessageFont.lfHeight =
      MulDiv(metrics.lfMessageFont.lfHeight, static_cast<int>(dpi), static_cast<int>(SystemDpi()));
  return CreateFontIndirectW(&metrics.lfMessageFont);
}

void SetFont(Form1State& state, UINT dpi) {
  const HFONT old = state.font;
  state.font = CreateMessageFont(dpi);
  const HGDIOBJ font = state.font != nullptr ? state.font : GetStockObject(DEFAULT_GUI_FONT);
  for (HWND control : {state.report, state.txtFiles}) {
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }
  if (old != nullptr) DeleteObject(old);
}

void PlaceControl(HWND control, const TwipsRect& twips, UINT dpi) {
  const RECT r = PixelRect(twips, dpi);
  SetWindowPos(control, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

void LayOutControls(const Form1State& state) {
  PlaceControl(state.report, kReportTwips, state.dpi);
  PlaceControl(state.txtFiles, kTxtFilesTwips, state.dpi);
}

// Gives the window the designed client size at its DPI; its position stays.
void SizeToClientArea(HWND form, UINT dpi) {
  RECT r{0, 0, TwipsToPixels(kClientWidthTwips, dpi), TwipsToPixels(kClientHeightTwips, dpi)};
  auto* adjustForDpi =
      User32Function<decltype(AdjustWindowRectExForDpi)>("AdjustWindowRectExForDpi");
  if (adjustForDpi != nullptr) {
    adjustForDpi(&r, kForm1Style, FALSE, kForm1ExStyle, dpi);
  } else {
    AdjustWindowRectEx(&r, kForm1Style, FALSE, kForm1ExStyle);
  }
  SetWindowPos(form, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool OnCreate(HWND form, Form1State& state) {
  const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(form, GWLP_HINSTANCE));
  state.report =
      CreateWindowExA(0, "Button", "Report", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0,
                      0, 0, 0, form, reinterpret_cast<HMENU>(kReportId), instance, nullptr);
  state.txtFiles = CreateWindowExA(WS_EX_CLIENTEDGE, "Edit", "",
                                   WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 0, 0, 0, 0,
                                   form, reinterpret_cast<HMENU>(kTxtFilesId), instance, nullptr);
  if (state.report == nullptr || state.txtFiles == nullptr) return false;
  state.focus = state.report;
  state.dpi = WindowDpi(form);
  SetFont(state, state.dpi);
  LayOutControls(state);
  SizeToClientArea(form, state.dpi);
  return true;
}

void OnDpiChanged(HWND form, Form1State& state, UINT dpi, const RECT& suggested) {
  state.dpi = dpi;
  SetFont(state, dpi);
  // The suggested rectangle keeps the window where the user put it and
  // scales its client area with the DPI.
  SetWindowPos(form, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  LayOutControls(state);
}

// The most messages one answer takes from the queue: a program that floods
// the window with posted messages slows the run but cannot hold it.
constexpr int kMessagesPerAnswer = 256;

struct MessageRange {
  UINT first;
  UINT last;
};

// The ranges of message numbers that hold no input from the keyboard or
// the mouse.
constexpr MessageRange kNonInputMessages[] = {
    {0, WM_NCMOUSEMOVE - 1},
    {WM_NCXBUTTONDBLCLK + 1, WM_KEYFIRST - 1},
    {WM_KEYLAST + 1, WM_MOUSEFIRST - 1},
    {WM_MOUSELAST + 1, 0xFFFFFFFF},
};
// And those that do.
constexpr MessageRange kInputMessages[] = {
    {WM_NCMOUSEMOVE, WM_NCXBUTTONDBLCLK},
    {WM_KEYFIRST, WM_KEYLAST},
    {WM_MOUSEFIRST, WM_MOUSELAST},
};

// Whether message is the user's request to close the window: a press of the
// title bar's close button, or Alt+F4.
bool IsCloseGesture(const MSG& message) {
  constexpr LPARAM kAltDown = LPARAM{1} << 29;  // the keystroke's context code
  return (message.message == WM_NCLBUTTONDOWN && message.wParam == HTCLOSE) ||
         (message.message == WM_SYSKEYDOWN && message.wParam == VK_F4 &&
          (message.lParam & kAltDown) != 0);
}

// Answers the desktop during a run on this thread: paints, and dispatches
// the messages that other programs send (the system's checks whether the
// window hangs among them) and those posted to this thread, such as a
// close request. A click on Report among them is ignored while the click is
// busy. Input from the keyboard and the mouse, posted too, is dropped, but
// for the user's close request: the press of the close button, or Alt+F4,
// goes to the window as the system handles it, which closes the window as
// it would after the run (SC_CLOSE, then WM_CLOSE).
void Form1State::AnswerDesktop() {
  MSG message;
  int taken = 0;
  bool tookAny = true;
  // Wine answers the sent messages in a call that then reports none taken: a
  // second pass takes what waits behind them. A close gesture posts SC_CLOSE,
  // which the next pass takes.
  for (int pass = 0; (pass < 2 || tookAny) && taken < kMessagesPerAnswer; ++pass) {
    tookAny = false;
    for (const auto& range : kNonInputMessages) {
      while (taken < kMessagesPerAnswer &&
             PeekMessageA(&message, nullptr, range.first, range.last,
                          PM_REMOVE | PM_QS_PAINT | PM_QS_POSTMESSAGE | PM_QS_SENDMESSAGE)) {
        ++taken;
        tookAny = true;
        if (message.message == WM_QUIT) {
          // The program is to end: it does once the run returns.
          click.RequestClose();
          continue;
        }
        DispatchMessageA(&message);
      }
    }
    for (const auto& range : kInputMessages) {
      while (taken < kMessagesPerAnswer &&
             PeekMessageA(&message, nullptr, range.first, range.last, PM_REMOVE)) {
        ++taken;
        tookAny = true;
        if (IsCloseGesture(message)) DispatchMessageA(&message);
      }
    }
  }
}

void Form1State::ShowName(std::string_view name) {
  try {
    shownName.assign(name);
  } catch (...) {
    return;
  }
  // A name is bytes; the edit box shows them in the ANSI code page, as
  // Explorer shows the file names.
  SetWindowTextA(txtFiles, shownName.c_str());
  // The run holds the message loop, so the box must paint now to be seen.
  UpdateWindow(txtFiles);
}

// A message box has no buttons of its own: the offer is a question, Yes or No.
bool Form1State::ShowOutcome(const RunOutcome& outcome) {
  if (outcome.kind() == RunOutcome::Kind::kDone) {
    MessageBoxA(form, outcome.text(), outcome.title(), MB_OK);
    return false;
  }
  if (!outcome.offersElsewhere()) {
    MessageBoxA(form, outcome.text(), outcome.title(), MB_OK | MB_ICONWARNING);
    return false;
  }
  return MessageBoxA(form, outcome.text(), outcome.title(), MB_YESNO | MB_ICONWARNING) == IDYES;
}

// The user's documents folder; empty when the system names none, or one
// without an exact ANSI form, where no report can be written.
std::wstring DocumentsFolder() {
  PWSTR path = nullptr;
  std::wstring documents;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &path))) documents = path;
  CoTaskMemFree(path);
  std::string bytes;
  if (!AnsiFromWide(documents, bytes)) documents.clear();
  return documents;
}

// The name of folder as the run takes it, from the working directory: the
// last part of its absolute path, as bytes; empty for a drive's root.
std::string FolderName(const std::string& folder) {
  std::wstring wide;
  if (!WidePath(folder, wide) || wide.empty()) return "";
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return "";
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return "";
  full.resize(length);
  while (!full.empty() && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  const size_t separator = full.find_last_of(L"\\/");
  const std::wstring name = separator == std::wstring::npos ? full : full.substr(separator + 1);
  std::string bytes;
  if (name.ends_with(L':') || !AnsiFromWide(name, bytes)) return "";
  return bytes;
}

// The file the save dialog suggests first for the report of folder.
std::wstring SuggestedFile(const std::string& folder) {
  std::wstring name;
  if (!WidePath(SuggestedReportName(FolderName(folder)), name)) name = L"strings.txt";
  return name;
}

// Asks for a file to save the report in, starting from *path: a full path,
// or a bare name to put in the user's documents. Returns false when the user
// cancels; else stores the choice in *path. The dialog names files in
// UTF-16, in which the user may choose a name that has no ANSI form.
bool AskInDialog(HWND form, std::wstring* path) {
  wchar_t file[MAX_PATH] = {};
  // A name too long to start from starts the dialog empty.
  if (path->size() < MAX_PATH) path->copy(file, path->size());
  // A file name with a folder starts the dialog in that folder.
  const std::wstring documents =
      path->find_first_of(L"\\/") == std::wstring::npos ? DocumentsFolder() : L"";
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = form;
  dialog.lpstrFilter = L"Text files (*.txt)\0*.txt\0All files (*.*)\0*.*\0";
  dialog.lpstrFile = file;
  dialog.nMaxFile = MAX_PATH;
  dialog.lpstrInitialDir = documents.empty() ? nullptr : documents.c_str();
  dialog.lpstrTitle = L"" STRINGS_SAVE_DIALOG_TITLE;
  dialog.lpstrDefExt = L"txt";
  // OFN_NOCHANGEDIR: a run over "." must stay in the folder it began in.
  dialog.Flags =
      OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (!GetSaveFileNameW(&dialog)) return false;
  path->assign(file);
  return true;
}

// A choice without an exact ANSI form is refused: the ANSI functions would
// take it for another name (U+FF3C FULLWIDTH REVERSE SOLIDUS for '\', say).
std::optional<SaveChoice> Form1State::AskWhereToSave(bool first) {
  try {
    if (first) savePath = SuggestedFile(click.folder());
    if (!AskInDialog(form, &savePath)) return std::nullopt;
    SaveChoice choice;
    if (!AnsiFromWide(savePath, choice.path)) choice.refusal = kNoAnsiForm;
    return choice;
  } catch (...) {
    return std::nullopt;
  }
}

LRESULT CALLBACK Form1Procedure(HWND form, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    Form1State* state = nullptr;
    try {
      state = new Form1State(*static_cast<const std::string*>(create->lpCreateParams));
    } catch (...) {
      return FALSE;
    }
    state->form = form;
    SetWindowLongPtrA(form, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
    return DefWindowProcA(form, message, wParam, lParam);
  }
  Form1State* state = StateOf(form);
  if (state == nullptr) return DefWindowProcA(form, message, wParam, lParam);

  switch (message) {
    case WM_CREATE:
      return OnCreate(form, *state) ? 0 : -1;
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED && reinterpret_cast<HWND>(lParam) == state->report &&
          state->report != nullptr) {
        // A click that a run lets through, posted by another program, say,
        // starts nothing.
        if (state->click.busy()) return 0;
        // DestroyWindow frees state.
        if (state->click.Run(*state) == ReportClick::End::kCloseRequested) DestroyWindow(form);
        return 0;
      }
      break;
    case WM_CLOSE:
      if (state->click.busy()) {
        state->click.RequestClose();
        return 0;
      }
      break;
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) {
        const HWND focus = GetFocus();
        if (focus != nullptr && IsChild(form, focus)) state->focus = focus;
      }
      break;
    case WM_SETFOCUS:
      if (state->focus != nullptr) SetFocus(state->focus);
      return 0;
    case WM_DPICHANGED:
      OnDpiChanged(form, *state, HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      SetWindowLongPtrA(form, GWLP_USERDATA, 0);
      if (state->font != nullptr) DeleteObject(state->font);
      delete state;
      break;
  }
  return DefWindowProcA(form, message, wParam, lParam);
}

}  // namespace

bool RegisterForm1(HINSTANCE instance) {
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = Form1Procedure;
  windowClass.hInstance = instance;
  // The program's own icon for the title bar and the taskbar; Windows' plain
  // one in a program without it (the test's own window).
  windowClass.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(STRINGS_ICON_ID));
  if (windowClass.hIcon == nullptr) {
    windowClass.hIcon = LoadIconA(nullptr, MAKEINTRESOURCEA(32512));  // IDI_APPLICATION
  }
  windowClass.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kForm1ClassName;
  return RegisterClassExA(&windowClass) != 0;
}

HWND CreateForm1(HINSTANCE instance, const std::string& folder) {
  // The size is set in WM_CREATE, once the window knows its monitor's DPI.
  return CreateWindowExA(kForm1ExStyle, kForm1ClassName, kForm1Caption, kForm1Style, CW_USEDEFAULT,
                         CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance,
                         const_cast<std::string*>(&folder));
}

}  // namespace strings::win32

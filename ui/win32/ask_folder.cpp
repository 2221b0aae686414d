#include "ui/win32/ask_folder.h"

#include <windows.h>
// windows.h first: the other Windows headers build on it.
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "report/platform.h"

namespace strings::win32 {

namespace {

constexpr wchar_t kTitle[] = L"" STRINGS_ASK_FOLDER_TITLE;

// A path in UTF-16, as the wide functions give it; empty when the system has none.
std::wstring WorkingFolder() {
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return L"";
  std::wstring folder(size, L'\0');
  const DWORD length = GetCurrentDirectoryW(size, folder.data());
  if (length == 0 || length >= size) return L"";
  folder.resize(length);
  return folder;
}

// The result of one showing of a dialog.
struct Pick {
  // False when the system has no such dialog.
  bool shown = false;
  // The folder chosen; nothing when the user cancels.
  std::optional<std::wstring> folder;
};

// The folder picker of the file dialogs (Windows Vista and later), opened on start.
Pick PickWithFileDialog(const std::wstring& start) {
  Pick pick;
  IFileOpenDialog* dialog = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&dialog)))) {
    return pick;
  }
  FILEOPENDIALOGOPTIONS options = 0;
  if (FAILED(dialog->GetOptions(&options)) ||
      FAILED(dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM |
                                FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR))) {
    dialog->Release();
    return pick;
  }
  pick.shown = true;
  dialog->SetTitle(kTitle);
  IShellItem* folder = nullptr;
  if (!start.empty() &&
      SUCCEEDED(SHCreateItemFromParsingName(start.c_str(), nullptr, IID_PPV_ARGS(&folder)))) {
    dialog->SetFolder(folder);
    folder->Release();
  }
  IShellItem* chosen = nullptr;
  if (SUCCEEDED(dialog->Show(nullptr)) && SUCCEEDED(dialog->GetResult(&chosen))) {
    PWSTR path = nullptr;
    if (SUCCEEDED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &path))) pick.folder = path;
    CoTaskMemFree(path);
    chosen->Release();
  }
  dialog->Release();
  return pick;
}

// Selects the folder that lParam names when the folder browser opens.
int CALLBACK SelectStart(HWND dialog, UINT message, LPARAM, LPARAM start) {
  if (message == BFFM_INITIALIZED && start != 0) {
    SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, start);
  }
  return 0;
}

// The folder browser of older systems, opened on start.
std::optional<std::wstring> PickWithFolderBrowser(const std::wstring& start) {
  BROWSEINFOW info{};
  info.lpszTitle = kTitle;
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  info.lpfn = SelectStart;
  info.lParam = start.empty() ? 0 : reinterpret_cast<LPARAM>(start.c_str());
  std::optional<std::wstring> folder;
  if (PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&info)) {
    wchar_t path[MAX_PATH];
    if (SHGetPathFromIDListW(item, path)) folder = path;
    CoTaskMemFree(item);
  }
  return folder;
}

}  // namespace

std::optional<std::string> AskForFolder() {
  // Both dialogs need COM on this thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  std::optional<std::string> folder;
  // Where Explorer or a shortcut starts the program.
  std::wstring start = WorkingFolder();
  for (;;) {
    Pick pick = PickWithFileDialog(start);
    if (!pick.shown) pick.folder = PickWithFolderBrowser(start);
    if (!pick.folder) break;
    std::string bytes;
    if (AnsiFromWide(*pick.folder, bytes)) {
      folder = std::move(bytes);
      break;
    }
    // The program names files in ANSI bytes, as the .3do files and the
    // report do; the ANSI functions would take such a name for another.
    const std::wstring text = L"The folder " + *pick.folder +
                              L" cannot be used: its name has characters outside the ANSI code "
                              L"page.\n\nChoose another folder.";
    MessageBoxW(nullptr, text.c_str(), L"3do-strings", MB_OK | MB_ICONWARNING);
    start = std::move(*pick.folder);
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return folder;
}

}  // namespace strings::win32

// The file system on Windows, through the ANSI functions: every name crosses
// the API as bytes of the ANSI code page, as the .3do files and the report
// hold them. A Directory holds its folder's full path; the Win32 file API has
// no calls relative to an open folder.
#define _CRT_RAND_S  // rand_s: the system's random source
#include <io.h>
#include <stdlib.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "report/errors.h"
#include "report/platform.h"

namespace strings {

namespace {

// The system's text for err, without the trailing period and line end, so
// that messages read as on other systems: "cannot delete strings.txt: <reason>".
std::string SystemReason(DWORD err) {
  char* text = nullptr;
  const DWORD size = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, err, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  if (size == 0 || text == nullptr) return "error " + std::to_string(err);
  std::string reason(text, size);
  ::LocalFree(text);
  while (!reason.empty() && std::strchr("\r\n .", reason.back()) != nullptr) reason.pop_back();
  return reason;
}

std::string Win32Message(const std::string& what, DWORD err) {
  return what + ": " + SystemReason(err);
}

bool IsNotFound(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

std::string Join(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  path += name;
  return path;
}

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Reads and writes go in pieces a DWORD can count.
constexpr size_t kMaxTransfer = size_t{1} << 30;

std::atomic<bool> listInReverse{false};

}  // namespace

struct Directory::State {
  explicit State(std::string p) : path(std::move(p)) {}
  const std::string path;  // full, so that a later change of working directory cannot move it
};

Directory::Directory() = default;
Directory::Directory(std::unique_ptr<State> state) : state_(std::move(state)) {}
Directory::Directory(Directory&& other) noexcept = default;
Directory& Directory::operator=(Directory&& other) noexcept = default;
Directory::~Directory() = default;

Directory Directory::Open(const std::string& path, std::string* whyNot) {
  const auto fail = [&](DWORD err) {
    if (whyNot != nullptr) *whyNot = SystemReason(err);
    return Directory();
  };
  char full[MAX_PATH];
  const DWORD size = ::GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
  if (size == 0) return fail(::GetLastError());
  if (size >= MAX_PATH) return fail(ERROR_FILENAME_EXCED_RANGE);
  // The folder itself may be a junction or a hidden folder: a path given
  // by the user passes through.
  const DWORD attributes = ::GetFileAttributesA(full);
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail(::GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return fail(ERROR_DIRECTORY);
  return Directory(std::make_unique<State>(std::string(full, size)));
}

Directory Directory::OpenChild(const std::string& name) const {
  std::string path = Join(state_->path, name);
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = ::GetLastError();
    if (IsNotFound(err)) return Directory();
    throw RunFailure(Win32Message("cannot open folder " + name, err));
  }
  // A file, or a junction or directory link: not a folder of this one.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return Directory();
  }
  return Directory(std::make_unique<State>(std::move(path)));
}

size_t Directory::MaxRelativePathSize() const {
  const size_t used = Join(state_->path, "").size();
  return used < MAX_PATH - 1 ? MAX_PATH - 1 - used : 0;
}

std::vector<DirEntry> Directory::List() const {
  const std::string pattern = Join(state_->path, "*");
  WIN32_FIND_DATAA found;
  // Basic info without short names, fetched in large batches: folders of
  // many thousand files list in fewer calls to the system.
  const HANDLE search =
      ::FindFirstFileExA(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                         FIND_FIRST_EX_LARGE_FETCH);
  std::vector<DirEntry> entries;
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return entries;  // a drive's empty root has no "." entry
    throw RunFailure(Win32Message("cannot list folder", err));
  }
  do {
    const std::string_view name(found.cFileName);
    if (name == "." || name == "..") continue;
    const DWORD attributes = found.dwFileAttributes;
    EntryKind kind = EntryKind::kRegular;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      // Junctions and directory links are not followed.
      kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::kOther
                                                              : EntryKind::kDirectory;
    }
    entries.push_back({std::string(name), kind,
                       (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0});
  } while (::FindNextFileA(search, &found));
  const DWORD err = ::GetLastError();
  ::FindClose(search);
  if (err != ERROR_NO_MORE_FILES) throw RunFailure(Win32Message("cannot list folder", err));
  if (listInReverse.load(std::memory_order_relaxed)) std::reverse(entries.begin(), entries.end());
  return entries;
}

InputFile::InputFile(const Directory& dir, const std::string& name) : name_(name) {
  // Other programs may go on reading, writing or renaming the file; one that
  // holds it locked makes this file fail.
  const HANDLE file = ::CreateFileA(Join(dir.state_->path, name).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw RunFailure(Win32Message("cannot open " + name, ::GetLastError()));
  }
  handle_ = reinterpret_cast<intptr_t>(file);
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ::CloseHandle(file);
    throw RunFailure(name + ": not a regular file");
  }
  size_ = static_cast<int64_t>((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
}

InputFile::~InputFile() { ::CloseHandle(AsHandle(handle_)); }

size_t InputFile::ReadAt(int64_t offset, char* out, size_t max) {
  // The offset goes with each read: reads on other threads do not move it.
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD got = 0;
  if (!::ReadFile(AsHandle(handle_), out, static_cast<DWORD>(std::min(max, kMaxTransfer)), &got,
                  &at)) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_HANDLE_EOF) return 0;
    throw RunFailure(Win32Message("cannot read " + name_, err));
  }
  return got;
}

// Opened with FILE_FLAG_SEQUENTIAL_SCAN: the system knows already.
void InputFile::WillReadInOrder() {}

OutputFile::OutputFile(const Directory& dir, const std::string& name, std::string displayPath, bool)
    : displayPath_(std::move(displayPath)), handle_(-1) {
  const std::string path = Join(dir.state_->path, name);
  // Fails with a sharing violation while another program holds the file open
  // without allowing deletion, and for a read-only file.
  if (!::DeleteFileA(path.c_str())) {
    const DWORD err = ::GetLastError();
    if (!IsNotFound(err))
      throw ReportNotCreated(Win32Message("cannot delete " + displayPath_, err));
  }
  // CREATE_NEW: never write through whatever may have taken the name meanwhile.
  const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw ReportNotCreated(Win32Message("cannot create " + displayPath_, ::GetLastError()));
  }
  handle_ = reinterpret_cast<intptr_t>(file);
}

OutputFile::OutputFile(const std::string& path, std::string displayPath)
    : displayPath_(std::move(displayPath)), handle_(-1) {
  const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw ReportNotCreated(Win32Message("cannot create " + displayPath_, ::GetLastError()));
  }
  handle_ = reinterpret_cast<intptr_t>(file);
}

OutputFile::OutputFile(StandardOutput, std::string displayPath)
    : displayPath_(std::move(displayPath)), handle_(-1), owned_(false) {
  // The C runtime may hold bytes of its own for standard output: none may follow ours.
  std::fflush(stdout);
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == INVALID_HANDLE_VALUE || out == nullptr) {
    throw ReportError(Win32Message("cannot write " + displayPath_, ERROR_INVALID_HANDLE));
  }
  handle_ = reinterpret_cast<intptr_t>(out);
}

OutputFile::~OutputFile() {
  if (handle_ != -1 && owned_) ::CloseHandle(AsHandle(handle_));
}

void OutputFile::Write(const char* data, size_t left) {
  while (left > 0) {
    DWORD written = 0;
    if (!::WriteFile(AsHandle(handle_), data, static_cast<DWORD>(std::min(left, kMaxTransfer)),
                     &written, nullptr)) {
      const DWORD error = ::GetLastError();
      // A pipe's reading end closed, or closing (wine says not connected).
      if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA ||
          error == ERROR_PIPE_NOT_CONNECTED) {
        throw ReaderGone(Win32Message("cannot write " + displayPath_, error));
      }
      throw ReportError(Win32Message("cannot write " + displayPath_, error));
    }
    data += written;
    left -= written;
  }
}

void OutputFile::Close() {
  const HANDLE file = AsHandle(handle_);
  handle_ = -1;
  if (!owned_) return;
  if (!::CloseHandle(file)) {
    throw ReportError(Win32Message("cannot write " + displayPath_, ::GetLastError()));
  }
}

std::string FolderProblem(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return SystemReason(::GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return SystemReason(ERROR_DIRECTORY);
  return {};
}

void ListInReverseForTesting(bool on) { listInReverse = on; }

uint64_t RandomSeed() {
  unsigned int high = 0, low = 0;
  if (::rand_s(&high) != 0 || ::rand_s(&low) != 0) {
    // No random source: any value still works, it is only harder to guess.
    return static_cast<uint64_t>(::GetTickCount64()) ^ ::GetCurrentProcessId();
  }
  return (uint64_t{high} << 32) | low;
}

namespace {

// The identity of the file or folder at path, links followed.
std::optional<FileIdentity> IdentityOfPath(const std::string& path) {
  // FILE_FLAG_BACKUP_SEMANTICS: folders open too.
  const HANDLE file = ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = ::GetFileInformationByHandle(file, &info) != 0;
  ::CloseHandle(file);
  if (!known) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

}  // namespace

Directory Directory::OpenParent() const {
  const std::string& path = state_->path;
  const size_t slash = path.find_last_of("\\/", path.size() - 2);
  if (slash == std::string::npos) return Directory();
  // "C:\" keeps its separator; "C:\a\b" loses it.
  std::string parent = path.substr(0, slash > 0 && path[slash - 1] == ':' ? slash + 1 : slash);
  const DWORD attributes = ::GetFileAttributesA(parent.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return Directory();
  }
  return Directory(std::make_unique<State>(std::move(parent)));
}

FileIdentity Directory::Identity() const {
  const std::optional<FileIdentity> identity = IdentityOfPath(state_->path);
  if (!identity) throw RunFailure(Win32Message("cannot stat folder", ::GetLastError()));
  return *identity;
}

std::optional<FileIdentity> Directory::EntryIdentity(const std::string& name) const {
  return IdentityOfPath(Join(state_->path, name));
}

size_t MaxPathSize() { return MAX_PATH - 1; }

FileLocation LocateFile(const std::string& path) {
  // The full path as the system spells it: trailing dots and spaces dropped.
  char full[MAX_PATH];
  const DWORD size = ::GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
  if (size == 0 || size >= MAX_PATH) return {};
  const std::string_view spelled(full, size);
  const size_t slash = spelled.find_last_of("\\/");
  if (slash == std::string_view::npos || slash + 1 == spelled.size()) return {};
  FileLocation location;
  location.name = spelled.substr(slash + 1);
  location.folder = Directory::Open(
      std::string(spelled.substr(0, slash > 0 && full[slash - 1] == ':' ? slash + 1 : slash)));
  return location;
}

bool IsTerminal(std::FILE* stream) {
  const intptr_t os = ::_get_osfhandle(::_fileno(stream));
  if (os == -1) return false;
  const HANDLE console = AsHandle(os);
  DWORD mode = 0;
  if (!::GetConsoleMode(console, &mode)) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  return ::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace strings

// The file system on Windows, through the wide (UTF-16) functions. The rest
// of the system holds names as bytes of the ANSI code page, as the .3do files
// and the report hold them; names cross between the two only where they
// convert exactly. The ANSI functions would turn a character that has no form
// in the code page into a look-alike ("best fit": U+FF3C FULLWIDTH REVERSE
// SOLIDUS into '\'), so that a listed name would lead to another file, or out
// of its folder.
//
// A Directory holds its folder open and its full path: the Win32 file API has
// no calls relative to an open folder, but a folder held open without shared
// deletion cannot be renamed or deleted, so its path keeps leading to it.
#define _CRT_RAND_S  // rand_s: the system's random source
#include <io.h>
#include <stdlib.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "report/errors.h"
#include "report/platform.h"

namespace strings {

namespace {

// The system's text for err, without the trailing period and line end, so
// that messages read as on other systems: "cannot delete strings.txt: <reason>".
std::string Win32Reason(DWORD err) {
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
  return what + ": " + Win32Reason(err);
}

bool IsNotFound(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

// The code page of the ANSI functions.
UINT AnsiCodePage() {
  static const UINT codePage = ::GetACP();
  return codePage;
}

// wide as bytes of the ANSI code page into out, when every character has an
// exact form there: one that converts back to the very same character.
bool ConvertExactly(std::wstring_view wide, std::string& out) {
  out.clear();
  if (wide.empty()) return true;
  if (wide.size() > INT_MAX / 3) return false;
  const UINT codePage = AnsiCodePage();
  // UTF-8 has a form for every character, and takes neither a default
  // character nor WC_NO_BEST_FIT_CHARS; a lone surrogate fails.
  const bool utf8 = codePage == CP_UTF8;
  BOOL usedDefault = FALSE;
  out.resize(3 * wide.size());  // the most bytes a UTF-16 unit takes
  const int size = ::WideCharToMultiByte(
      codePage, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, wide.data(),
      static_cast<int>(wide.size()), out.data(), static_cast<int>(out.size()), utf8 ? nullptr : "?",
      utf8 ? nullptr : &usedDefault);
  if (size <= 0 || usedDefault) return false;
  out.resize(static_cast<size_t>(size));
  // Back to UTF-16, the bytes must give the very name.
  wchar_t back[2 * MAX_PATH];
  std::wstring longBack;
  wchar_t* to = back;
  if (out.size() > std::size(back)) {
    longBack.resize(out.size());
    to = longBack.data();
  }
  const int backSize =
      ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, out.data(), size, to,
                            static_cast<int>(std::max(out.size(), std::size(back))));
  return backSize > 0 && std::wstring_view(to, static_cast<size_t>(backSize)) == wide;
}

// name, as listed, in the ANSI code page; false when it has no exact form
// there. out then holds '?' for each character that has none: no Windows
// name holds '?', so out names no file, and never another file.
bool ToAnsi(std::wstring_view name, std::string& out) {
  if (std::ranges::all_of(name, [](wchar_t c) { return c < 0x80; })) {
    out.assign(name.begin(), name.end());
    return true;
  }
  if (ConvertExactly(name, out)) return true;
  // Character by character, a surrogate pair as one.
  std::string result;
  std::string piece;
  for (size_t at = 0; at < name.size();) {
    const size_t size =
        IS_HIGH_SURROGATE(name[at]) && at + 1 < name.size() && IS_LOW_SURROGATE(name[at + 1]) ? 2
                                                                                              : 1;
    result += ConvertExactly(name.substr(at, size), piece) ? piece : std::string("?");
    at += size;
  }
  if (result.find('?') == std::string::npos) result += '?';  // never another file's name
  out = std::move(result);
  return false;
}

// bytes of the ANSI code page as UTF-16; false when they are no text there.
bool ToWide(std::string_view bytes, std::wstring& out) {
  out.clear();
  if (bytes.empty()) return true;
  if (bytes.size() > INT_MAX) return false;
  const UINT codePage = AnsiCodePage();
  out.resize(bytes.size());  // a byte gives at most one UTF-16 unit
  const int size = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(),
                                         static_cast<int>(bytes.size()), out.data(),
                                         static_cast<int>(out.size()));
  if (size <= 0) return false;
  out.resize(static_cast<size_t>(size));
  return true;
}

// A name from a listing, one component, as UTF-16; false for one that holds
// '?', which the listing gives to names without an exact ANSI form.
bool NameToWide(std::string_view name, std::wstring& out) {
  return name.find('?') == std::string_view::npos && ToWide(name, out);
}

std::wstring Join(const std::wstring& folder, std::wstring_view name) {
  std::wstring path = folder;
  if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
  path += name;
  return path;
}

// The file API takes paths shorter than MAX_PATH, counted in UTF-16 units
// with the NUL. Wine takes longer ones: they are refused here as on Windows,
// so that both walk and read the same trees.
bool TooLong(std::wstring_view path) { return path.size() >= MAX_PATH; }

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Reads and writes go in pieces a DWORD can count.
constexpr size_t kMaxTransfer = size_t{1} << 30;

std::atomic<bool> listInReverse{false};
std::atomic<size_t> listingEntryLimit{Listing::kMaxEntries};
std::atomic<size_t> listingByteLimit{Listing::kMaxNameBytes};

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// Opens the folder at the full path and holds it, sharing reading and
// writing but not deletion: while it is held, no one renames or deletes it.
// (Sharing binds only a handle that may read, here list, the folder.)
// followLink: a junction or link there is followed, else it is no folder.
// Returns INVALID_HANDLE_VALUE with err set when it cannot be opened or is
// no folder (ERROR_DIRECTORY).
HANDLE OpenFolder(const std::wstring& path, bool followLink, DWORD& err) {
  if (TooLong(path)) {
    err = ERROR_FILENAME_EXCED_RANGE;
    return INVALID_HANDLE_VALUE;
  }
  // FILE_FLAG_BACKUP_SEMANTICS: folders open too.
  const DWORD flags =
      FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : DWORD{FILE_FLAG_OPEN_REPARSE_POINT});
  const auto open = [&](DWORD access, DWORD share) {
    return ::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
  };
  constexpr DWORD kShared = FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE folder = open(FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShared);
  if (folder == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_SHARING_VIOLATION) {
    // Another program holds it with the right to delete it: it is opened
    // as any program would, without holding it in place.
    folder =
        open(FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShared | FILE_SHARE_DELETE);
  }
  if (folder == INVALID_HANDLE_VALUE &&
      (::GetLastError() == ERROR_ACCESS_DENIED || ::GetLastError() == ERROR_SHARING_VIOLATION)) {
    // A folder that may be passed through but not listed still takes the
    // report; only its listing fails. (And a file held without shared
    // reading is told apart as no folder.)
    folder = open(FILE_READ_ATTRIBUTES, kShared);
  }
  if (folder == INVALID_HANDLE_VALUE) {
    err = ::GetLastError();
    return folder;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(folder, &info)) {
    err = ::GetLastError();
    ::CloseHandle(folder);
    return INVALID_HANDLE_VALUE;
  }
  // A file, or (not followed) a junction or directory link.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (!followLink && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
    err = ERROR_DIRECTORY;
    ::CloseHandle(folder);
    return INVALID_HANDLE_VALUE;
  }
  return folder;
}

// The full path of path as the system spells it (trailing dots and spaces
// dropped), within MAX_PATH; false with err set when there is none.
bool FullPath(const std::string& path, std::wstring& full, DWORD& err) {
  std::wstring wide;
  if (!ToWide(path, wide)) {
    err = ERROR_NO_UNICODE_TRANSLATION;
    return false;
  }
  wchar_t buffer[MAX_PATH];
  const DWORD size = ::GetFullPathNameW(wide.c_str(), MAX_PATH, buffer, nullptr);
  if (size == 0) {
    err = ::GetLastError();
    return false;
  }
  if (size >= MAX_PATH) {
    err = ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  full.assign(buffer, size);
  return true;
}

// The path of the open folder with every junction and link resolved, into
// path; left as it is when the system does not tell one within MAX_PATH.
void FinalPath(HANDLE folder, std::wstring& path) {
  wchar_t buffer[MAX_PATH + 8];
  const DWORD size =
      ::GetFinalPathNameByHandleW(folder, buffer, std::size(buffer), VOLUME_NAME_DOS);
  if (size == 0 || size >= std::size(buffer)) return;
  const std::wstring_view got(buffer, size);
  // "\\?\C:\x" as "C:\x", "\\?\UNC\server\share" as "\\server\share".
  constexpr std::wstring_view kLocal = L"\\\\?\\";
  constexpr std::wstring_view kShare = L"\\\\?\\UNC\\";
  std::wstring resolved;
  if (got.starts_with(kShare)) {
    resolved = L"\\\\" + std::wstring(got.substr(kShare.size()));
  } else if (got.starts_with(kLocal)) {
    resolved = got.substr(kLocal.size());
  } else {
    return;
  }
  if (!TooLong(resolved)) path = std::move(resolved);
}

// Where the last component of a full path starts; npos for a root.
size_t LastSeparator(std::wstring_view full) {
  if (full.size() < 2) return std::wstring_view::npos;
  return full.find_last_of(L"\\/", full.size() - 2);
}

// The folder part of a full path before its separator at slash: "C:\" keeps
// its separator, "C:\a\b" loses it.
std::wstring FolderPart(std::wstring_view full, size_t slash) {
  return std::wstring(full.substr(0, slash > 0 && full[slash - 1] == L':' ? slash + 1 : slash));
}

}  // namespace

struct Directory::State {
  State(HANDLE h, std::wstring p) : handle(h), path(std::move(p)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { ::CloseHandle(handle); }
  const HANDLE handle;  // held, so that path keeps leading here
  // Full, so that a later change of working directory cannot move it.
  const std::wstring path;
};

Directory::Directory() = default;
Directory::Directory(std::unique_ptr<State> state) : state_(std::move(state)) {}
Directory::Directory(Directory&& other) noexcept = default;
Directory& Directory::operator=(Directory&& other) noexcept = default;
Directory::~Directory() = default;

namespace {

// Throws TooManyOpenFiles when err tells that no handle is left.
void CheckHandlesLeft(DWORD err, const std::string& what) {
  if (err == ERROR_TOO_MANY_OPEN_FILES) throw TooManyOpenFiles(Win32Message(what, err));
}

// Opens the folder at a full path as the user's path leads there, a junction
// or link followed; INVALID_HANDLE_VALUE when it cannot, whyNot (when given)
// then set to the system's reason. Throws TooManyOpenFiles.
HANDLE OpenGivenFolder(const std::wstring& full, std::string* whyNot) {
  DWORD err = 0;
  const HANDLE folder = OpenFolder(full, true, err);
  if (folder == INVALID_HANDLE_VALUE) CheckHandlesLeft(err, "cannot open folder");
  if (folder == INVALID_HANDLE_VALUE && whyNot != nullptr) *whyNot = Win32Reason(err);
  return folder;
}

}  // namespace

Directory Directory::Open(const std::string& path, std::string* whyNot) {
  std::wstring full;
  if (DWORD err = 0; !FullPath(path, full, err)) {
    if (whyNot != nullptr) *whyNot = Win32Reason(err);
    return Directory();
  }
  // The folder itself may be a junction or a hidden folder: a path given
  // by the user passes through.
  const HANDLE folder = OpenGivenFolder(full, whyNot);
  if (folder == INVALID_HANDLE_VALUE) return Directory();
  return Directory(std::make_unique<State>(folder, std::move(full)));
}

Directory Directory::OpenChild(const std::string& name) const {
  std::wstring wide;
  if (!NameToWide(name, wide))
    throw RunFailure("cannot open folder " + name, std::string(kNoAnsiForm));
  std::wstring path = Join(state_->path, wide);
  DWORD err = 0;
  // A file, or a junction or directory link: not a folder of this one.
  const HANDLE folder = OpenFolder(path, false, err);
  if (folder == INVALID_HANDLE_VALUE) {
    if (IsNotFound(err) || err == ERROR_DIRECTORY) return Directory();
    CheckHandlesLeft(err, "cannot open folder " + name);
    throw RunFailure("cannot open folder " + name, Win32Reason(err));
  }
  return Directory(std::make_unique<State>(folder, std::move(path)));
}

Directory Directory::OpenParent() const {
  const std::wstring& path = state_->path;
  const size_t slash = LastSeparator(path);
  if (slash == std::wstring::npos) return Directory();
  std::wstring parent = FolderPart(path, slash);
  const HANDLE folder = OpenGivenFolder(parent, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return Directory();
  return Directory(std::make_unique<State>(folder, std::move(parent)));
}

FileIdentity Directory::Identity() const {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(state_->handle, &info)) {
    throw RunFailure(Win32Message("cannot stat folder", ::GetLastError()));
  }
  return IdentityOf(info);
}

std::optional<FileIdentity> Directory::EntryIdentity(const std::string& name) const {
  std::wstring wide;
  if (!NameToWide(name, wide)) return std::nullopt;
  const std::wstring path = Join(state_->path, wide);
  if (TooLong(path)) return std::nullopt;
  // FILE_FLAG_BACKUP_SEMANTICS: folders open too.
  const HANDLE file = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = ::GetFileInformationByHandle(file, &info) != 0;
  ::CloseHandle(file);
  if (!known) return std::nullopt;
  return IdentityOf(info);
}

// Volumes mounted in folders and junctions are not told apart here.
bool Directory::MayHoldMounts() const { return true; }

size_t Directory::MaxRelativePathSize() const {
  // MAX_PATH counts UTF-16 units; a path's ANSI bytes are at least as many.
  const size_t used = Join(state_->path, L"").size();
  return used < MAX_PATH - 1 ? MAX_PATH - 1 - used : 0;
}

Listing Directory::List() const {
  const std::wstring pattern = Join(state_->path, L"*");
  WIN32_FIND_DATAW found;
  // Basic info without short names, fetched in large batches: folders of
  // many thousand files list in fewer calls to the system.
  const HANDLE search =
      ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                         FIND_FIRST_EX_LARGE_FETCH);
  Listing entries(listingEntryLimit.load(std::memory_order_relaxed),
                  listingByteLimit.load(std::memory_order_relaxed));
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return entries;  // a drive's empty root has no "." entry
    throw RunFailure(Win32Message("cannot list folder", err));
  }
  std::string name;
  // A listing past what it takes ends the search too.
  struct SearchCloser {
    HANDLE search;
    ~SearchCloser() { ::FindClose(search); }
  };
  const SearchCloser closer{search};
  do {
    const std::wstring_view wide(found.cFileName);
    if (wide == L"." || wide == L"..") continue;
    const bool exact = ToAnsi(wide, name);
    const DWORD attributes = found.dwFileAttributes;
    EntryKind kind = EntryKind::kRegular;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      // Junctions and directory links are not followed.
      kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::kOther
                                                              : EntryKind::kDirectory;
    }
    try {
      entries.Add(name, kind, (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0,
                  exact, (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0);
    } catch (const std::length_error&) {
      throw RunFailure(std::string(kListingTooLarge));
    }
  } while (::FindNextFileW(search, &found));
  const DWORD err = ::GetLastError();
  if (err != ERROR_NO_MORE_FILES) throw RunFailure(Win32Message("cannot list folder", err));
  if (listInReverse.load(std::memory_order_relaxed)) entries.Reverse();
  entries.Trim();
  return entries;
}

InputFile::InputFile(const Directory& dir, const std::string& name) : name_(name) {
  std::wstring wide;
  if (!NameToWide(name, wide))
    throw RunFailure("cannot open " + name + ": " + std::string(kNoAnsiForm));
  const std::wstring path = Join(dir.state_->path, wide);
  if (TooLong(path))
    throw RunFailure(Win32Message("cannot open " + name, ERROR_FILENAME_EXCED_RANGE));
  // Other programs may go on reading, writing or renaming the file; one that
  // holds it locked makes this file fail.
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    CheckHandlesLeft(err, "cannot open " + name);
    throw RunFailure(Win32Message("cannot open " + name, err));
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
  // The offset goes with the read, as pread's does.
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

namespace {

// Temporary names tried before giving up, one taken by chance.
constexpr int kTemporaryNameTries = 4;

// The full path of name in dir as UTF-16, within MAX_PATH; failure: what a
// failure to make it says, with the reason.
std::wstring PathIn(const std::wstring& dir, const std::string& name, const std::string& failure) {
  std::wstring wide;
  if (!NameToWide(name, wide)) throw ReportNotCreated(failure + ": " + std::string(kNoAnsiForm));
  std::wstring path = Join(dir, wide);
  if (TooLong(path)) throw ReportNotCreated(Win32Message(failure, ERROR_FILENAME_EXCED_RANGE));
  return path;
}

// Deletes the file at path if it is there. Fails with a sharing violation
// while another program holds the file open without allowing deletion, and
// for a read-only file.
void DeleteIfThere(const std::wstring& path, const std::string& failure) {
  if (::DeleteFileW(path.c_str())) return;
  const DWORD err = ::GetLastError();
  if (!IsNotFound(err)) throw ReportNotCreated(Win32Message(failure, err));
}

}  // namespace

OutputFile::OutputFile(const Directory& dir, const std::string& name, std::string displayPath, bool)
    : displayPath_(std::move(displayPath)), handle_(-1), folder_(&dir), name_(name) {
  DeleteIfThere(PathIn(dir.state_->path, name, "cannot create " + displayPath_),
                "cannot delete " + displayPath_);
  CreateTemporary();
}

OutputFile::OutputFile(const std::string& path, std::string displayPath,
                       FunctionRef<std::string(const FileLocation& target)> problemOf)
    : displayPath_(std::move(displayPath)), handle_(-1) {
  const std::string cannotCreate = "cannot create " + displayPath_;
  std::wstring wide;
  if (!ToWide(path, wide))
    throw ReportNotCreated(Win32Message(cannotCreate, ERROR_NO_UNICODE_TRANSLATION));
  // An existing file, opened as it is: a device (NUL, CON) or a pipe is
  // written directly, as no input is one. A folder, a read-only file and
  // one that another program holds without shared writing fail here as
  // creating the file over them would.
  const HANDLE existing =
      ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (existing != INVALID_HANDLE_VALUE) {
    if (::GetFileType(existing) != FILE_TYPE_DISK) {
      handle_ = reinterpret_cast<intptr_t>(existing);
      return;
    }
    ::CloseHandle(existing);
  } else if (const DWORD err = ::GetLastError(); !IsNotFound(err)) {
    throw ReportNotCreated(Win32Message(cannotCreate, err));
  }
  FileLocation target = LocateFile(path);
  if (!target.folder.valid()) {
    // No problem: the path names a folder, which no file replaces.
    if (target.problem.empty())
      throw ReportNotCreated(Win32Message(cannotCreate, ERROR_ACCESS_DENIED));
    throw ReportNotCreated(cannotCreate + ": " + target.problem);
  }
  if (const std::string problem = problemOf(target); !problem.empty()) {
    throw ReportNotCreated(cannotCreate + ": " + problem);
  }
  folder_ = &chosenFolder_.emplace(std::move(target.folder));
  name_ = std::move(target.name);
  DeleteIfThere(PathIn(folder_->state_->path, name_, cannotCreate), cannotCreate);
  CreateTemporary();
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

void OutputFile::CreateTemporary() {
  const std::string cannotCreate = "cannot create " + displayPath_;
  for (int tries = 1;; ++tries) {
    std::string temporary = TemporaryReportName();
    const std::wstring path = PathIn(folder_->state_->path, temporary, cannotCreate);
    // CREATE_NEW: never write through whatever may have taken the name
    // meanwhile. Hidden, as no listing is to take it.
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      handle_ = reinterpret_cast<intptr_t>(file);
      temporary_ = std::move(temporary);
      return;
    }
    const DWORD err = ::GetLastError();
    if ((err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) || tries == kTemporaryNameTries) {
      throw ReportNotCreated(Win32Message(cannotCreate, err));
    }
  }
}

int OutputFile::PutInPlace() {
  // The names convert exactly: both were made into paths before.
  std::wstring temporary, name;
  ToWide(temporary_, temporary);
  ToWide(name_, name);
  const std::wstring from = Join(folder_->state_->path, temporary);
  const std::wstring to = Join(folder_->state_->path, name);
  temporary_.clear();
  // The file is no longer hidden once whole. The folder is held without
  // shared deletion: its path leads where the file was made.
  DWORD err = 0;
  if (!::SetFileAttributesW(from.c_str(), FILE_ATTRIBUTE_NORMAL) ||
      !::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    err = ::GetLastError();
    ::DeleteFileW(from.c_str());
  }
  return static_cast<int>(err);
}

int OutputFile::CloseFile() {
  const HANDLE file = AsHandle(handle_);
  handle_ = -1;
  if (file == AsHandle(-1) || !owned_) return 0;
  return ::CloseHandle(file) ? 0 : static_cast<int>(::GetLastError());
}

OutputFile::~OutputFile() {
  CloseFile();
  if (!replaces()) return;
  std::wstring temporary;
  ToWide(temporary_, temporary);
  ::DeleteFileW(Join(folder_->state_->path, temporary).c_str());
}

void OutputFile::Write(const char* data, size_t left) {
  while (left > 0) {
    DWORD written = 0;
    if (!::WriteFile(AsHandle(handle_), data, static_cast<DWORD>(std::min(left, kMaxTransfer)),
                     &written, nullptr)) {
      const DWORD error = ::GetLastError();
      if (replaces()) {
        // Windows renames no file that is open without shared deletion.
        CloseFile();
        PutInPlace();
      }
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
  if (const int err = CloseFile(); err != 0) {
    if (replaces()) PutInPlace();
    throw ReportError(Win32Message("cannot write " + displayPath_, static_cast<DWORD>(err)));
  }
  if (!replaces()) return;
  if (const int err = PutInPlace(); err != 0) {
    throw ReportError(Win32Message("cannot create " + displayPath_, static_cast<DWORD>(err)));
  }
}

std::string FolderProblem(const std::string& path) {
  std::wstring wide;
  if (!ToWide(path, wide)) return Win32Reason(ERROR_NO_UNICODE_TRANSLATION);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Win32Reason(::GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Win32Reason(ERROR_DIRECTORY);
  return {};
}

bool WidePath(std::string_view path, std::wstring& wide) { return ToWide(path, wide); }

bool AnsiFromWide(std::wstring_view text, std::string& bytes) { return ToAnsi(text, bytes); }

bool ArgumentsHaveAnsiForm() {
  const std::wstring_view line = ::GetCommandLineW();
  // The program's name, as the C runtime reads it: quoted to the next quote,
  // else to the first blank. It may lie in any folder.
  size_t end = 0;
  if (line.starts_with(L'"')) {
    end = line.find(L'"', 1);
    end = end == std::wstring_view::npos ? line.size() : end + 1;
  } else {
    end = std::min(line.find_first_of(L" \t"), line.size());
  }
  std::string bytes;
  return ToAnsi(line.substr(end), bytes);
}

void ListInReverseForTesting(bool on) { listInReverse = on; }

// Handles are limited only by memory here: no limit to raise or to fit.
void RaiseOpenFileLimit() {}

size_t OpenFilesLeft() { return SIZE_MAX; }

void LimitListingsForTesting(size_t maxEntries, size_t maxNameBytes) {
  listingEntryLimit = maxEntries;
  listingByteLimit = maxNameBytes;
}

uint64_t RandomSeed() {
  unsigned int high = 0, low = 0;
  if (::rand_s(&high) != 0 || ::rand_s(&low) != 0) {
    // No random source: any value still works, it is only harder to guess.
    return static_cast<uint64_t>(::GetTickCount64()) ^ ::GetCurrentProcessId();
  }
  return (uint64_t{high} << 32) | low;
}

size_t MaxPathSize() { return MAX_PATH - 1; }

FileLocation LocateFile(const std::string& path) {
  // The full path as the system spells it: trailing dots and spaces dropped.
  std::wstring full;
  if (DWORD err = 0; !FullPath(path, full, err)) {
    FileLocation location;
    location.problem = Win32Reason(err);
    return location;
  }
  const size_t slash = full.find_last_of(L"\\/");
  if (slash == std::wstring::npos || slash + 1 == full.size()) return {};
  FileLocation location;
  // Converts exactly: it is the end of the user's own path.
  ToAnsi(std::wstring_view(full).substr(slash + 1), location.name);
  std::wstring folderPath = FolderPart(full, slash);
  const HANDLE folder = OpenGivenFolder(folderPath, &location.problem);
  if (folder != INVALID_HANDLE_VALUE) {
    // Files are made by path: a path through no junction or link keeps
    // leading to the folder held, whatever is done to the path given.
    FinalPath(folder, folderPath);
    location.folder = Directory(std::make_unique<Directory::State>(folder, std::move(folderPath)));
  }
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

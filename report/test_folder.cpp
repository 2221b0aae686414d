/*
 * Supplies test fixtures: a temporary folder with a unique name that is removed with everything in
 * it on destruction, and file, folder, link and fifo operations inside it. It also provides
 * helpers that split a report into sorted sections, list directory entries in sorted order, run a
 * HelpWanted on several threads, and keep cutting and rewriting files from a background thread.
 * Platform branches pick Windows or POSIX calls, while Write, Append and Read use streams on both.
 * Helpers abort through Die on failure, except Read, which records a test failure and returns an
 * empty string.
 */
#include "report/test_folder.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "report/run.h"

namespace strings::testing {

namespace {

// Prints the failing operation with the last error code on Windows, or errno text through perror
// elsewhere, then aborts, so no test goes on with a half-built folder.
[[noreturn]] void Die(const std::string& what) {
#ifdef _WIN32
  std::fprintf(stderr, "%s: error %lu\n", what.c_str(), ::GetLastError());
#else
  std::perror(what.c_str());
#endif
  std::abort();
}

#ifdef _WIN32
// Removes path and all it holds; junctions are removed, never followed.
// Through the wide functions, so that names a test made with characters
// outside the ANSI code page are removed themselves, not their look-alikes.
void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  // If path cannot be listed, only the final RemoveDirectoryW on path itself is tried.
  const HANDLE search = ::FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      // Read-only, hidden or system attributes set by a test must not keep it.
      ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ::DeleteFileW(child.c_str());
      } else {
        // RemoveDirectoryW runs after the recursion has emptied child; for a reparse point it
        // removes the link alone.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) RemoveTree(child);
        ::RemoveDirectoryW(child.c_str());
      }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }
  ::RemoveDirectoryW(path.c_str());
}
#endif

}  // namespace

// Splits relative at each '/' and joins the pieces one by one: folder with "a/b" gives
// JoinPath(JoinPath(folder, "a"), "b"). An empty relative joins one empty piece, and a trailing
// '/' adds an empty last piece.
std::string Below(const std::string& folder, const std::string& relative) {
  std::string path = folder;
  for (size_t at = 0; at <= relative.size();) {
    const size_t end = std::min(relative.find('/', at), relative.size());
    path = JoinPath(path, relative.substr(at, end - at));
    at = end + 1;
  }
  return path;
}

#ifdef _WIN32
// Aborts when the path has no UTF-16 form, so callers always get a wide path back.
std::wstring Wide(std::string_view path) {
  std::wstring wide;
  if (!strings::WidePath(path, wide)) Die("no UTF-16 form of " + std::string(path));
  return wide;
}
#endif

// A section starts at CRLF followed by "***name***" and CRLF, and its lines run up to the next
// CRLF followed by "***", or to the end of the report. For example, "x\r\n***a***\r\nl1\r\n" gives
// ("a", "l1\r\n"). Text before the first marker is dropped. The result is sorted by name, then by
// lines, so comparisons do not depend on section order.
std::vector<std::pair<std::string, std::string>> Sections(const std::string& report) {
  std::vector<std::pair<std::string, std::string>> sections;
  size_t at = 0;
  while ((at = report.find("\r\n***", at)) != std::string::npos) {
    const size_t nameStart = at + 5;
    const size_t nameEnd = report.find("***\r\n", nameStart);
    const size_t next = report.find("\r\n***", nameEnd);
    const size_t linesStart = nameEnd + 5;
    sections.emplace_back(report.substr(nameStart, nameEnd - nameStart),
                          report.substr(linesStart, next == std::string::npos ? std::string::npos
                                                                              : next - linesStart));
    // Resumes at nameEnd, past this marker's opening, so the next find lands on the following
    // section.
    at = nameEnd;
  }
  std::sort(sections.begin(), sections.end());
  return sections;
}

#ifdef _WIN32

TempFolder::TempFolder() {
  // Shared by all TempFolders in the process and atomic, so folders made at once on different
  // threads get distinct numbers.
  static std::atomic<unsigned> made{0};
  char base[MAX_PATH];
  const DWORD size = ::GetTempPathA(MAX_PATH, base);
  // Zero means failure, and a size of MAX_PATH or more means the path did not fit in base.
  if (size == 0 || size >= MAX_PATH) Die("GetTempPathA");
  for (;;) {
    const std::string path = std::string(base) + "3do-strings-test." +
                             std::to_string(::GetCurrentProcessId()) + "." + std::to_string(made++);
    if (::CreateDirectoryA(path.c_str(), nullptr)) {
      path_ = path;
      return;
    }
    // An existing name moves on to the next counter value; any other error aborts.
    if (::GetLastError() != ERROR_ALREADY_EXISTS) Die("CreateDirectoryA " + path);
  }
}

// With the prefix that lets the wide functions take paths past MAX_PATH.
TempFolder::~TempFolder() { RemoveTree(L"\\\\?\\" + Wide(path_)); }

std::wstring TempFolder::WidePath(std::wstring_view name) const {
  return L"\\\\?\\" + Wide(path_) + L"\\" + std::wstring(name);
}

void TempFolder::WriteWide(std::wstring_view name, std::string_view bytes) const {
  // CREATE_NEW fails when the name already exists, so WriteWide never overwrites a file.
  const HANDLE file = ::CreateFileW(WidePath(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) Die("CreateFileW");
  DWORD written = 0;
  // A short write counts as a failure; the handle is closed before the check.
  const bool ok =
      ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size();
  ::CloseHandle(file);
  if (!ok) Die("WriteFile");
}

void TempFolder::MakeFolderWide(std::wstring_view name) const {
  if (!::CreateDirectoryW(WidePath(name).c_str(), nullptr)) Die("CreateDirectoryW");
}

// Any attributes at all, whether of a file or a folder, mean the name exists.
bool TempFolder::Exists(std::string_view name) const {
  return ::GetFileAttributesA((*this / name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void TempFolder::Remove(std::string_view name) const {
  if (!::DeleteFileA((*this / name).c_str())) Die("DeleteFileA " + (*this / name));
}

void TempFolder::MakeFolder(std::string_view name) const {
  if (!::CreateDirectoryA((*this / name).c_str(), nullptr))
    Die("CreateDirectoryA " + (*this / name));
}

std::vector<std::string> TempFolder::ListNames() const {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  const HANDLE search = ::FindFirstFileA((path_ + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) Die("FindFirstFileA " + path_);
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (::FindNextFileA(search, &found));
  ::FindClose(search);
  return names;
}

// Ignores the POSIX text and asks the system for windowsCode's message, trimming trailing CR, LF,
// spaces and dots. If the lookup fails, size is 0 and the result is empty.
std::string SystemReason(std::string_view, unsigned long windowsCode) {
  char text[512];
  DWORD size = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                windowsCode, 0, text, sizeof text, nullptr);
  while (size > 0 && std::strchr("\r\n .", text[size - 1]) != nullptr) --size;
  return std::string(text, size);
}

bool RunningUnderWine() {
  const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The working directory belongs to the whole process, so other threads see the change until the
// destructor restores it.
ScopedWorkingDirectory::ScopedWorkingDirectory(const std::string& path) {
  char previous[MAX_PATH];
  const DWORD size = ::GetCurrentDirectoryA(MAX_PATH, previous);
  if (size == 0 || size >= MAX_PATH) Die("GetCurrentDirectoryA");
  previous_.assign(previous, size);
  if (!::SetCurrentDirectoryA(path.c_str())) Die("SetCurrentDirectoryA " + path);
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
  if (!::SetCurrentDirectoryA(previous_.c_str())) Die("SetCurrentDirectoryA " + previous_);
}

#else

TempFolder::TempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/3do-strings-test.XXXXXX";
  // mkdtemp replaces the XXXXXX in place with a unique suffix and creates the folder.
  if (::mkdtemp(pattern.data()) == nullptr) Die("mkdtemp");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // Every filesystem call takes an error code, so a failing cleanup never throws from the
  // destructor.
  std::error_code ignored;
  // Read-only subfolders made by a test must not keep their contents alive.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Links to folders are skipped, so permissions outside the tree are never changed through
    // them.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  // The top folder gets owner rights too, in case a test removed them.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

bool TempFolder::Exists(std::string_view name) const {
  struct stat st;
  // lstat rather than stat, so a symlink whose target is missing still counts as existing.
  return ::lstat((*this / name).c_str(), &st) == 0;
}

void TempFolder::Remove(std::string_view name) const {
  // unlink removes files and links, not folders.
  if (::unlink((*this / name).c_str()) != 0) Die("unlink " + (*this / name));
}

void TempFolder::MakeFolder(std::string_view name) const {
  if (::mkdir((*this / name).c_str(), 0777) != 0) Die("mkdir " + (*this / name));
}

void TempFolder::MakeLink(std::string_view name, std::string_view target) const {
  // target is stored as given and need not exist.
  if (::symlink(std::string(target).c_str(), (*this / name).c_str()) != 0) {
    Die("symlink " + (*this / name));
  }
}

void TempFolder::MakeFifo(std::string_view name) const {
  if (::mkfifo((*this / name).c_str(), 0666) != 0) Die("mkfifo " + (*this / name));
}

// Returns top-level names without . and .., in the order the system yields them, unsorted.
std::vector<std::string> TempFolder::ListNames() const {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path_.c_str());
  if (dir == nullptr) Die("opendir " + path_);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

std::string SystemReason(std::string_view posixText, unsigned long) {
  return std::string(posixText);
}

bool RunningUnderWine() { return false; }

ScopedWorkingDirectory::ScopedWorkingDirectory(const std::string& path) {
  // current_path throws on failure rather than aborting.
  previous_ = std::filesystem::current_path().string();
  if (::chdir(path.c_str()) != 0) Die("chdir " + path);
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
  if (::chdir(previous_.c_str()) != 0) Die("chdir " + previous_);
}

#endif

void TempFolder::Write(std::string_view name, std::string_view bytes) const {
  // Creates or truncates the file; a file that cannot be opened also fails good() and aborts.
  std::ofstream out(*this / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.good()) Die("write " + (*this / name));
}

void TempFolder::Append(std::string_view name, std::string_view bytes) const {
  // Creates the file when it is missing and writes at its end.
  std::ofstream out(*this / name, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.good()) Die("append to " + (*this / name));
}

std::string TempFolder::Read(std::string_view name) const {
  std::ifstream in(*this / name, std::ios::binary);
  if (!in.good()) {
    // Records a non-fatal failure and returns an empty string, so the test can go on and report
    // more.
    ADD_FAILURE() << "cannot read " << (*this / name);
    return {};
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::tuple<std::string, EntryKind, bool>> SortedEntries(const Directory& dir) {
  std::vector<std::tuple<std::string, EntryKind, bool>> entries;
  for (const DirEntry& e : dir.List()) entries.emplace_back(e.name, e.kind, e.hidden);
  // Tuples sort by name, then kind, then hidden, which gives an order independent of the
  // listing's.
  std::sort(entries.begin(), entries.end());
  return entries;
}

ThreadHelpers::~ThreadHelpers() { Join(); }

void ThreadHelpers::Offer(std::shared_ptr<HelpWanted> work) {
  // Waits for the threads of any earlier offer first, so at most one work object has helpers at a
  // time.
  Join();
  offered_.push_back(work);
  // threads_ threads each call Help on the same work; each lambda holds its own shared_ptr, and
  // offered_ keeps another.
  for (int i = 0; i < threads_; ++i) running_.emplace_back([work] { work->Help(); });
}

void ThreadHelpers::Join() {
  for (std::thread& thread : running_) thread.join();
  // Clearing lets Offer and the destructor call Join again without joining a thread twice.
  running_.clear();
}

// Each block follows 100 '.' bytes and holds 30 names n<k>_<j>, each ended by 0x00; block 2 starts
// with "n2_0" and "n2_1". Region lengths grow with the digits of k and j.
std::string NumberedBlocks(int blocks) {
  std::string bytes;
  for (int k = 0; k < blocks; ++k) {
    std::string region;
    for (int j = 0; j < 30; ++j) {
      // Appended piece by piece: g++ 12 at -O3 takes "literal" + std::string
      // for overlapping copies (-Wrestrict), wrongly.
      region += 'n';
      region += std::to_string(k);
      region += '_';
      region += std::to_string(j);
      region += '\0';
    }
    bytes += std::string(100, '.') + Block(region);
  }
  return bytes;
}

CutAndRewriteLoop::CutAndRewriteLoop(const TempFolder& folder, std::vector<std::string> names,
                                     std::string bytes, size_t cut)
    : thread_([this, &folder, names = std::move(names), bytes = std::move(bytes), cut] {
        while (!stop_) {
          for (const std::string& name : names) {
            std::error_code error;
            // A failed resize, for example on a file not yet written, is ignored; Write then
            // creates the file.
            std::filesystem::resize_file(folder / name, cut, error);
            folder.Write(name, bytes);
          }
        }
      }) {}

CutAndRewriteLoop::~CutAndRewriteLoop() {
  // stop_ is checked only between full passes, so each file is left rewritten in full before join
  // returns.
  stop_ = true;
  thread_.join();
}

}  // namespace strings::testing

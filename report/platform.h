// The core's one door to the file system: folders and their listings, input
// files read front to back, and the report file. platform_posix.cpp and
// platform_win32.cpp implement it; the build picks one. Nothing else in the
// core knows the platform.
//
// Every name is a byte string. Elsewhere it is passed to the system as it
// stands; on Windows names are bytes of the ANSI code page, converted exactly
// to and from the UTF-16 of the wide functions: a name without an exact form
// in the code page is never taken for another (see DirEntry::exactName).
#ifndef STRINGS_REPORT_PLATFORM_H_
#define STRINGS_REPORT_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/function_ref.h"
#include "report/listing.h"

namespace strings {

#ifdef _WIN32
// How messages join a folder and a name: as the user types paths.
inline constexpr char kPathSeparator = '\\';
// Bytes that no file name can hold, besides '/', '\', '*', '?' and control
// bytes: a lookup of a name with one is refused, as the system would refuse it.
inline constexpr std::string_view kForbiddenNameBytes = "<>:\"|";
// Whether objects a thread keeps for itself (thread_local) may have
// destructors: MinGW's emulated thread storage can be freed before they run
// as a thread ends.
inline constexpr bool kThreadObjectsEndSafely = false;
#else
// POSIX names hold every byte but '/' and NUL.
inline constexpr char kPathSeparator = '/';
inline constexpr std::string_view kForbiddenNameBytes = "";
inline constexpr bool kThreadObjectsEndSafely = true;
#endif

// Handles that listing a folder takes besides the folder's own, while it
// lists: none where a folder is read through its own descriptor (Linux) or
// searched by pattern (Windows, where handles are not counted anyway).
#if defined(__linux__) || defined(_WIN32)
inline constexpr size_t kListingHandles = 0;
#else
inline constexpr size_t kListingHandles = 1;
#endif

// Why a name without an exact form in the ANSI code page is not opened.
inline constexpr std::string_view kNoAnsiForm =
    "the name has characters outside the ANSI code page";

// Why a folder that holds more than a Listing takes is not listed.
inline constexpr std::string_view kListingTooLarge =
    "cannot list folder: more entries than a listing holds";

// Which file a name leads to: on POSIX systems its device and inode, on
// Windows its volume's serial number and its file index. Two names lead to
// one file, through links or as hard links, exactly when their identities
// are equal.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct FileIdentityHash {
  size_t operator()(const FileIdentity& id) const noexcept {
    return static_cast<size_t>(id.file * 0x9E3779B97F4A7C15u ^ id.volume);
  }
};

struct FileLocation;

// One open folder. On Windows it is held without shared deletion: no one
// renames or deletes it while it is open.
class Directory {
 public:
  // Opens path as a folder. On failure returns an invalid Directory and, when
  // whyNot is given, stores the system's reason there; throws
  // TooManyOpenFiles when no handle is left to open it with.
  static Directory Open(const std::string& path, std::string* whyNot = nullptr);

  Directory();
  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&& other) noexcept;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory();

  bool valid() const { return state_ != nullptr; }

  // Opens the real subfolder `name`. Returns an invalid Directory when there
  // is no such folder any more (gone, or replaced by a file or a link).
  // Throws RunFailure when it is there but cannot be opened, or its name
  // has no exact ANSI form (kNoAnsiForm); TooManyOpenFiles when no handle
  // is left to open it with.
  // REQUIRES: valid(); name is one component.
  Directory OpenChild(const std::string& name) const;

  // Opens the folder that holds this one now (its ".."; on Windows the
  // folder its path goes through, as holding it keeps it in place). Returns
  // an invalid Directory when it cannot be opened; throws TooManyOpenFiles
  // when no handle is left to open it with. REQUIRES: valid().
  Directory OpenParent() const;

  // The folder's identity. Throws RunFailure when the system does not tell it.
  // REQUIRES: valid().
  FileIdentity Identity() const;

  // The identity of the file that `name` leads to, a link followed; nothing
  // when there is no such file or the system does not tell.
  // REQUIRES: valid(); name is one component.
  std::optional<FileIdentity> EntryIdentity(const std::string& name) const;

  // Every entry but "." and "..", hidden ones too, in the file system's own
  // order, unsorted. Throws RunFailure when the folder cannot be read, or
  // holds more than a Listing takes (kListingTooLarge); TooManyOpenFiles
  // when no handle is left to read it with.
  // REQUIRES: valid(); no other thread lists this Directory meanwhile (the
  // other methods may be called from any thread).
  Listing List() const;

  // Whether a file system may be mounted somewhere below this folder, so
  // that one folder could be met under two paths of its tree. False only
  // when the system tells that nothing is mounted below it (Linux, from the
  // process's mount table); true when that cannot be told.
  // REQUIRES: valid().
  bool MayHoldMounts() const;

  // The longest path, in bytes, that the system can name relative to this
  // folder: PATH_MAX less its NUL on POSIX systems; on Windows what MAX_PATH
  // leaves after the folder's full path and a separator (0 when nothing).
  // REQUIRES: valid().
  size_t MaxRelativePathSize() const;

 private:
  friend class InputFile;
  friend class OutputFile;
  friend FileLocation LocateFile(const std::string& path);
  struct State;

  explicit Directory(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

// A regular file of a folder, open for reading.
class InputFile {
 public:
  // Opens `name` of dir. Never blocks on a FIFO or device that took the
  // file's place after it was listed.
  // Throws RunFailure when it cannot be opened or is not a regular file, or
  // its name has no exact ANSI form (kNoAnsiForm); TooManyOpenFiles when no
  // handle is left to open it with.
  InputFile(const Directory& dir, const std::string& name);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // The file's length when it was opened.
  int64_t size() const { return size_; }

  // Reads up to max bytes from offset on into out; returns how many, 0 at
  // the end of the file. Throws RunFailure.
  // REQUIRES: offset >= 0.
  size_t ReadAt(int64_t offset, char* out, size_t max);

  // Tells the system that the file will be read front to back, so that it
  // reads ahead further. A hint: nothing fails.
  void WillReadInOrder();

 private:
  std::string name_;
  intptr_t handle_;
  int64_t size_ = 0;
};

// Where a file created at a path would be, links followed as creating it
// follows them.
struct FileLocation {
  Directory folder;     // invalid when the folder cannot be opened
  std::string name;     // one component; empty when path names no file
  std::string problem;  // why the folder cannot be opened, when it cannot
};

// The folder that holds, or would hold, the file at path, and the file's
// name there. On Windows the name is as the system would spell it (no
// trailing dots or spaces).
FileLocation LocateFile(const std::string& path);

// What a report being written is named until it is whole: '.', '~' and
// kTemporaryDigits hexadecimal digits. Hidden (on Windows by its attribute
// too), no input file and no companion of any run, and no longer than
// "strings.txt", so that it fits wherever the report does.
inline constexpr std::string_view kTemporaryPrefix = ".~";
inline constexpr size_t kTemporaryDigits = 9;

// A temporary report name that no other call in this process gives and
// that other processes cannot foresee.
std::string TemporaryReportName();

// Tag for an OutputFile that writes to the process's standard output.
struct StandardOutput {};

// A report file, whole or absent. It is written under a temporary name
// beside its own (TemporaryReportName), created anew relative to its
// folder's open handle (on Windows through the path of the folder held
// open), and Close() renames it to its own name there: until then nothing
// stands under that name. Files that are not replaced but written directly:
// standard output, and a chosen file that exists and is no regular file.
class OutputFile {
 public:
  // The file `name` of dir: deletes it if it exists and creates the
  // temporary file. Nothing is ever written through whatever may take
  // either name meanwhile (a link, say).
  // listedAbsent: a listing just read had no such name, so nothing is
  // deleted (Close() replaces what may have come meanwhile).
  // Throws ReportNotCreated naming displayPath and the system's reason;
  // TooManyOpenFiles when no handle is left to create it with.
  // REQUIRES: dir outlives the object.
  OutputFile(const Directory& dir, const std::string& name, std::string displayPath,
             bool listedAbsent = false);
  // The file at path, which the user chose; a link there is followed as
  // creating the file would follow it. An existing file there that is no
  // regular file (a FIFO, a device) is written directly: never deleted, cut
  // or replaced. Otherwise the folder that holds the file is opened once
  // (LocateFile) and all else goes through that open folder: problemOf tells
  // why the report may not go there (empty when it may; else nothing is
  // deleted or made), then the file is replaced as above. An existing file
  // that the user may not write is not replaced either.
  // Throws ReportNotCreated: "cannot create <displayPath>: " and the
  // system's reason or the problem; TooManyOpenFiles when no handle is left.
  OutputFile(const std::string& path, std::string displayPath,
             FunctionRef<std::string(const FileLocation& target)> problemOf);
  // Writes to the process's standard output, which Close() leaves open.
  // Nothing else may write to it meanwhile.
  OutputFile(StandardOutput, std::string displayPath);
  // Without Close(), as when a run stops or fails: the temporary file is
  // removed and nothing is put in place, unless a write failed (see Write).
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Throws ReportError when the bytes cannot all be written, ReaderGone when
  // they go to a pipe that no one reads any more. A temporary file is then
  // put in place as far as it was written: a report whose own writing
  // failed (a full disk) is seen where the report belongs.
  void Write(const char* data, size_t size);
  // Closes the file and puts it in place under its own name. Throws
  // ReportError when closing reveals a failed write (the file is put in
  // place all the same), or when it cannot be put in place (nothing is).
  void Close();

  // Whether the file is written under a temporary name: nothing of it is
  // seen under its own until Close() or a failed write.
  bool replaces() const { return !temporary_.empty(); }

 private:
  // Creates the temporary file in folder_. Throws ReportNotCreated.
  void CreateTemporary();
  // Renames the temporary file to name_; the system's error when it cannot.
  int PutInPlace();
  // Closes the file, if open; the system's error when closing fails.
  int CloseFile();

  std::string displayPath_;
  intptr_t handle_;
  bool owned_ = true;  // false for standard output
  // The chosen file's folder, held while the file is written.
  std::optional<Directory> chosenFolder_;
  const Directory* folder_ = nullptr;  // of the temporary file
  std::string name_;                   // the file's own name in folder_
  std::string temporary_;              // its name until it is in place; empty when none
};

// Empty when path names an existing folder, else the system's reason.
std::string FolderProblem(const std::string& path);

// The longest path, in bytes, that the system opens.
size_t MaxPathSize();

// 64 bits from the system's random source.
uint64_t RandomSeed();

// Raises the process's soft limit on open files to its hard limit, as far
// as the system lets it, so that a run may hold as many as it is allowed.
// Nothing where there is no such limit (Windows).
void RaiseOpenFileLimit();

// How many more files and folders the process may open now, at most: its
// limit on open files less the descriptors in use below it. SIZE_MAX where
// there is no such limit (Windows) or it is unlimited.
size_t OpenFilesLeft();

// For tests: list every folder in the reverse of the file system's own order,
// so that a test can see its code take the listing's order, not another.
void ListInReverseForTesting(bool on);

// For tests: listings take at most maxEntries entries and maxNameBytes bytes
// of names from now on, as if their records were that small; Listing's
// kMaxEntries and kMaxNameBytes lift the limits.
void LimitListingsForTesting(size_t maxEntries, size_t maxNameBytes);

#ifdef _WIN32
// path, bytes of the ANSI code page, in UTF-16 for the wide functions; false
// when the bytes are no text of the code page.
bool WidePath(std::string_view path, std::wstring& wide);
// text, UTF-16 from a wide function, as bytes of the ANSI code page; false
// when a character has no exact form there (bytes then hold '?' for each
// such character, a name no Windows file has). For paths that Windows hands
// over: an argument, a folder or file the user picks.
bool AnsiFromWide(std::wstring_view text, std::string& bytes);
// Whether the arguments after the program's name, as the process was given
// them (UTF-16), have an exact form in the ANSI code page. The C runtime
// hands them over in that code page, where a character without one becomes
// a look-alike ("x\uFF3C.." as "x\.."): a folder other than the one typed.
bool ArgumentsHaveAnsiForm();
#else
// For tests: list folders as a file system that gives no entry types does
// (DT_UNKNOWN), so that every kind is found out from the entry itself.
void ListWithoutEntryTypesForTesting(bool on);
// For tests: MaxRelativePathSize() is at most limit from now on, as in a
// deep folder on a system with short paths; SIZE_MAX lifts the limit.
void LimitRelativePathSizeForTesting(size_t limit);
#endif

// Whether stream is a terminal that takes the control sequences of a live
// line. On Windows: a console, whose handling of those sequences this turns
// on; false for a console too old to take them.
bool IsTerminal(std::FILE* stream);

}  // namespace strings

#endif  // STRINGS_REPORT_PLATFORM_H_

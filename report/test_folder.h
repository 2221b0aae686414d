// Test helpers: a real temporary folder, and string blocks built by hand.
#ifndef STRINGS_REPORT_TEST_FOLDER_H_
#define STRINGS_REPORT_TEST_FOLDER_H_

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "report/platform.h"
#include "report/run.h"
#include "report/test_blocks.h"

namespace strings::testing {

#ifdef _WIN32
// path, bytes of the ANSI code page, as UTF-16 (strings::WidePath); aborts
// the test when the bytes are no text there.
std::wstring Wide(std::string_view path);
#endif

// relative ("x/y") below folder as a walk spells it: one component at a
// time (JoinPath).
std::string Below(const std::string& folder, const std::string& relative);

// A fresh folder under the system's temporary directory, removed with all
// it holds when the object goes away.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // The path of name in the folder, joined as messages join it.
  std::string operator/(std::string_view name) const {
    return path_ + kPathSeparator + std::string(name);
  }

  // Names are relative to the folder. Each aborts the test on failure.
  void Write(std::string_view name, std::string_view bytes) const;
  // Adds bytes at the end, never cutting the file meanwhile.
  void Append(std::string_view name, std::string_view bytes) const;
  std::string Read(std::string_view name) const;
  bool Exists(std::string_view name) const;
  void Remove(std::string_view name) const;
  void MakeFolder(std::string_view name) const;
#ifdef _WIN32
  // Made through the wide functions: the names may hold characters that have
  // no form in the ANSI code page, and the paths may pass MAX_PATH ('\'
  // separates folders).
  std::wstring WidePath(std::wstring_view name) const;
  void WriteWide(std::wstring_view name, std::string_view bytes) const;
  void MakeFolderWide(std::wstring_view name) const;
#else
  void MakeLink(std::string_view name, std::string_view target) const;
  void MakeFifo(std::string_view name) const;
#endif
  // The folder's names in the order the system lists them, read without the
  // code under test.
  std::vector<std::string> ListNames() const;

 private:
  std::string path_;
};

// The report's no-match text, spelled out here so that a wrong constant in
// the code under test shows.
inline constexpr std::string_view kNoMatch = "===> No matching files found!";

// The separator and heading lines that start an input file's part of a report.
inline std::string Heading(std::string_view fileName) {
  return "\r\n***" + std::string(fileName) + "***\r\n";
}

// Each input file's part of a report: its name from the heading, and the
// lines after it up to the next heading, sorted by name.
std::vector<std::pair<std::string, std::string>> Sections(const std::string& report);

// Every entry of dir as (name, kind, hidden), sorted by name.
std::vector<std::tuple<std::string, EntryKind, bool>> SortedEntries(const Directory& dir);

// A run's progress calls, remembered in order.
class RecordingProgress : public RunProgress {
 public:
  void ShowName(std::string_view name) override { shown.emplace_back(name); }
  void InputListed(int count) override { listed = count; }
  void InputListFailed(std::string_view why) override { listFailure = why; }
  void InputFailed(std::string_view fileName, std::string_view why) override {
    failures.emplace_back(std::string(fileName), std::string(why));
  }
  void InputDone(std::string_view fileName, bool failed) override {
    done.emplace_back(std::string(fileName), failed);
    if (onDone) onDone(fileName);
  }

  std::vector<std::string> shown;
  int listed = -1;                                            // -1: never called
  std::vector<std::pair<std::string, bool>> done;             // file name, failed
  std::vector<std::pair<std::string, std::string>> failures;  // file name, why
  std::string listFailure;
  // Called after each input file, to change the folder while a run goes on.
  std::function<void(std::string_view fileName)> onDone;
};

// Helpers for a run: each work offered is helped on `threads` threads of
// their own at once, joined before the next offer starts them anew and when
// the object goes away. They say they are busy the first busyFor times a
// run asks, idle after.
class ThreadHelpers : public RunHelpers {
 public:
  explicit ThreadHelpers(int threads, int busyFor = 0) : threads_(threads), busyFor_(busyFor) {}
  ~ThreadHelpers() override;
  bool Idle() const noexcept override { return busyFor_-- <= 0; }
  // Whatever the files hold: the tests' files are small.
  int64_t MinBytesPerName() const noexcept override { return 0; }
  void Offer(std::shared_ptr<HelpWanted> work) override;
  // The works offered so far, oldest first.
  const std::vector<std::shared_ptr<HelpWanted>>& offered() const { return offered_; }

 private:
  void Join();
  int threads_;
  mutable int busyFor_;
  std::vector<std::shared_ptr<HelpWanted>> offered_;
  std::vector<std::thread> running_;
};

// The system's wording of a failure as messages quote it: posixText (what
// strerror says) on POSIX systems, on Windows the system message for
// windowsCode without its closing period.
std::string SystemReason(std::string_view posixText, unsigned long windowsCode);

// Whether the tests run under wine, which stands in for Windows but costs
// more for some things: it checks each new name against the whole folder.
bool RunningUnderWine();

// blocks string blocks of 30 names "n<k>_<j>" each, 100 bytes apart: a
// file whose report is long and whose every cut falls near a name.
std::string NumberedBlocks(int blocks);

// Cuts each file of names in folder to its first `cut` bytes and writes
// bytes into it again, over and over, on a thread of its own for as long as
// the object lives: files that change while runs read them.
class CutAndRewriteLoop {
 public:
  CutAndRewriteLoop(const TempFolder& folder, std::vector<std::string> names, std::string bytes,
                    size_t cut);
  ~CutAndRewriteLoop();

 private:
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// Makes the working directory `path` for as long as the object lives.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::string& path);
  ~ScopedWorkingDirectory();

 private:
  std::string previous_;
};

}  // namespace strings::testing

#endif  // STRINGS_REPORT_TEST_FOLDER_H_

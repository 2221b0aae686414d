// Test helpers: a real temporary folder, and string blocks built by hand.
#ifndef STRINGS_REPORT_TEST_FOLDER_H_
#define STRINGS_REPORT_TEST_FOLDER_H_

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/run.h"
#include "report/test_blocks.h"

namespace strings::testing {

// A fresh folder under the system's temporary directory, removed with all
// it holds when the object goes away.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

  // Names are relative to the folder. Each aborts the test on failure.
  void Write(std::string_view name, std::string_view bytes) const;
  std::string Read(std::string_view name) const;
  bool Exists(std::string_view name) const;
  void MakeFolder(std::string_view name) const;
  void MakeLink(std::string_view name, std::string_view target) const;
  void MakeFifo(std::string_view name) const;

 private:
  std::string path_;
};

// A run's progress calls, remembered in order.
class RecordingProgress : public RunProgress {
 public:
  void ShowName(std::string_view name) override { shown.emplace_back(name); }
  void InputListed(int count) override { listed = count; }
  void InputDone(std::string_view fileName, bool failed) override {
    done.emplace_back(std::string(fileName), failed);
    if (onDone) onDone(fileName);
  }

  std::vector<std::string> shown;
  int listed = -1;                                 // -1: never called
  std::vector<std::pair<std::string, bool>> done;  // file name, failed
  // Called after each input file, to change the folder while a run goes on.
  std::function<void(std::string_view fileName)> onDone;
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

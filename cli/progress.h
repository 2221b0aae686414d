// The CLI's view of a run: counts, and a live line on a terminal.
#ifndef STRINGS_CLI_PROGRESS_H_
#define STRINGS_CLI_PROGRESS_H_

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "report/run.h"

namespace strings {

// Names shown on the progress line are cut to this many bytes.
inline constexpr size_t kProgressNameWidth = 48;

// The progress line's text, e.g. "3/12 files, 4711 names  wheel". Bytes of
// the name that a terminal would act on are shown as '?'.
std::string FormatProgressLine(int filesDone, int inputFiles, long long names,
                               std::string_view lastName);

// Counts what the run does and, when given a terminal, keeps one line on it
// up to date, redrawn at most ten times a second.
class CliProgress : public RunProgress {
 public:
  // terminal: where the live line goes, or null for none.
  explicit CliProgress(std::FILE* terminal) : terminal_(terminal) {}

  void ShowName(std::string_view name) override;
  void InputListed(int count) override;
  void InputDone(std::string_view fileName, bool failed) override;

  // Removes the live line, if any.
  void ClearLine() const;

  int inputFiles() const { return inputFiles_; }
  long long namesReported() const { return namesReported_; }
  int filesFailed() const { return filesFailed_; }

 private:
  void MaybeDraw();
  void Draw();

  std::FILE* const terminal_;
  int inputFiles_ = 0;
  int filesDone_ = 0;
  int filesFailed_ = 0;
  long long namesReported_ = 0;
  unsigned sinceClockCheck_ = 0;
  std::string lastName_;
  std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace strings

#endif  // STRINGS_CLI_PROGRESS_H_

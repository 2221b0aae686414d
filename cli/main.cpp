// 3do-strings-cli: writes the report for a folder without a window.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "report/errors.h"
#include "report/run.h"

namespace {

constexpr const char* kProgram = "3do-strings-cli";
constexpr const char* kVersion = "1.0.0";
constexpr const char* kUsage =
    "Usage: 3do-strings-cli [DIR]\n"
    "Writes DIR/strings.txt: for every name in the string blocks of DIR's .3do\n"
    "files, which of name.3do, name.mip and name.srb exist in DIR.\n"
    "DIR defaults to the current folder.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status: 0 when the report was written completely (input files that\n"
    "could not be read are recorded in it), 1 when strings.txt could not be\n"
    "deleted, created or written, 2 for a usage error.\n";

constexpr int kExitWritten = 0;
constexpr int kExitReportFailed = 1;
constexpr int kExitUsage = 2;

// Names shown on the progress line are cut to this many bytes.
constexpr size_t kProgressNameWidth = 48;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
// The clock is read only every this many names: reading it per name would cost
// more than the rest of the work for a name.
constexpr unsigned kNamesPerClockCheck = 4096;

int UsageError(const std::string& message) {
  std::fprintf(stderr, "%s: %s (try '%s --help')\n", kProgram, message.c_str(), kProgram);
  return kExitUsage;
}

// Counts what the run does and, on a terminal, keeps one live line on stderr.
class CliProgress : public strings::RunProgress {
 public:
  explicit CliProgress(bool live) : live_(live) {}

  void ShowName(std::string_view name) override {
    ++namesReported_;
    if (!live_) return;
    lastName_.assign(name.substr(0, kProgressNameWidth));
    if (++sinceClockCheck_ >= kNamesPerClockCheck) {
      sinceClockCheck_ = 0;
      MaybeDraw();
    }
  }
  void InputListed(int count) override {
    inputFiles_ = count;
    if (live_) Draw();
  }
  void InputDone(std::string_view, bool failed) override {
    ++filesDone_;
    if (failed) ++filesFailed_;
    if (live_) MaybeDraw();
  }

  void ClearLine() const {
    if (live_) std::fputs("\r\033[K", stderr);
  }

  int inputFiles() const { return inputFiles_; }
  long long namesReported() const { return namesReported_; }
  int filesFailed() const { return filesFailed_; }

 private:
  void MaybeDraw() {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastDraw_ >= kProgressInterval) Draw();
  }

  void Draw() {
    lastDraw_ = std::chrono::steady_clock::now();
    // Names come from data files: never let their bytes drive the terminal.
    std::string shown = lastName_;
    for (char& c : shown) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7F) c = '?';
    }
    std::fprintf(stderr, "\r\033[K%d/%d files, %lld names  %s", filesDone_, inputFiles_,
                 namesReported_, shown.c_str());
    std::fflush(stderr);
  }

  const bool live_;
  int inputFiles_ = 0;
  int filesDone_ = 0;
  int filesFailed_ = 0;
  long long namesReported_ = 0;
  unsigned sinceClockCheck_ = 0;
  std::string lastName_;
  std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace

int main(int argc, char** argv) {
  std::string folder;
  bool haveFolder = false;
  bool optionsDone = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!optionsDone && arg == "--") {
      optionsDone = true;
    } else if (!optionsDone && arg == "--help") {
      std::fputs(kUsage, stdout);
      return kExitWritten;
    } else if (!optionsDone && arg == "--version") {
      std::printf("%s %s\n", kProgram, kVersion);
      return kExitWritten;
    } else if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option '" + std::string(arg) + "'");
    } else if (haveFolder) {
      return UsageError("more than one folder given");
    } else {
      folder = arg;
      haveFolder = true;
    }
  }
  if (!haveFolder) folder = ".";
  if (folder.empty()) return UsageError("the folder name is empty");

  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) {
    return UsageError(strings::SystemMessage(folder, errno));
  }
  if (!S_ISDIR(st.st_mode)) return UsageError(strings::SystemMessage(folder, ENOTDIR));

  CliProgress progress(::isatty(STDERR_FILENO) == 1);
  try {
    strings::RunReport(progress, folder);
  } catch (const std::exception& e) {
    progress.ClearLine();
    std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    return kExitReportFailed;
  }
  progress.ClearLine();
  std::printf("wrote %s: %d input files, %lld names reported, %d failed\n",
              strings::ReportPath(folder).c_str(), progress.inputFiles(), progress.namesReported(),
              progress.filesFailed());
  if (std::fflush(stdout) != 0) return kExitReportFailed;
  return kExitWritten;
}

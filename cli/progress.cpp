#include "cli/progress.h"

namespace strings {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// The clock is read only every this many names: reading it per name would cost
// as much as the rest of the work for a name.
constexpr unsigned kNamesPerClockCheck = 4096;

}  // namespace

std::string FormatProgressLine(int filesDone, int inputFiles, long long names,
                               std::string_view lastName) {
  std::string line = std::to_string(filesDone) + "/" + std::to_string(inputFiles) + " files, " +
                     std::to_string(names) + " names  ";
  // Names come from data files: never let their bytes drive the terminal.
  for (char c : lastName.substr(0, kProgressNameWidth)) {
    const auto byte = static_cast<unsigned char>(c);
    line.push_back(byte < 0x20 || byte == 0x7F ? '?' : c);
  }
  return line;
}

void CliProgress::ShowName(std::string_view name) {
  ++namesReported_;
  if (terminal_ == nullptr) return;
  lastName_.assign(name.substr(0, kProgressNameWidth));
  if (++sinceClockCheck_ >= kNamesPerClockCheck) {
    sinceClockCheck_ = 0;
    MaybeDraw();
  }
}

void CliProgress::InputListed(int count) {
  inputFiles_ = count;
  if (terminal_ != nullptr) Draw();
}

void CliProgress::InputDone(std::string_view, bool failed) {
  ++filesDone_;
  if (failed) ++filesFailed_;
  if (terminal_ != nullptr) MaybeDraw();
}

void CliProgress::ClearLine() const {
  if (terminal_ != nullptr) std::fputs("\r\033[K", terminal_);
}

void CliProgress::MaybeDraw() {
  if (std::chrono::steady_clock::now() - lastDraw_ >= kRedrawInterval) Draw();
}

void CliProgress::Draw() {
  lastDraw_ = std::chrono::steady_clock::now();
  const std::string line = FormatProgressLine(filesDone_, inputFiles_, namesReported_, lastName_);
  std::fprintf(terminal_, "\r\033[K%s", line.c_str());
  std::fflush(terminal_);
}

}  // namespace strings

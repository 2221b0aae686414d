#include "cli/printer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "cli/progress.h"
#include "report/platform.h"

#ifdef _WIN32
#include <winerror.h>
#endif

namespace strings {

namespace {

// Whether the write that just failed found the reading end of a pipe closed.
bool ReaderHasGone() {
#ifdef _WIN32
  // The C runtime calls a closing pipe (ERROR_NO_DATA, under wine
  // ERROR_PIPE_NOT_CONNECTED) EINVAL: ask the system's own code.
  const unsigned long code = _doserrno;
  return errno == EPIPE || code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA ||
         code == ERROR_PIPE_NOT_CONNECTED;
#else
  return errno == EPIPE;
#endif
}

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// Standard error's kept text is written once it holds this many bytes.
constexpr size_t kErrPiece = size_t{64} << 10;

std::chrono::steady_clock::rep Now() {
  return std::chrono::steady_clock::now().time_since_epoch().count();
}

}  // namespace

Printer::Printer(std::FILE* out, std::FILE* err, std::FILE* terminal, bool errMayWait)
    : out_(out), err_(err), terminal_(terminal), errKept_(errMayWait && !IsTerminal(err)) {}

Printer::~Printer() { FlushErr(); }

void Printer::Print(Stream stream, std::string_view text) {
  if (lineShown_) {
    std::fputs("\r\033[K", terminal_);
    lineShown_ = false;
  }
  if (stream == Stream::kErr) {
    // Both may be one file (2>&1): what went to stdout first comes first.
    std::fflush(out_);
    CheckOut();
    if (errKept_) {
      errText_ += text;
      if (errText_.size() >= kErrPiece) FlushErr();
      return;
    }
    std::fwrite(text.data(), 1, text.size(), err_);
    // Windows' C runtime buffers stderr too when it is not a console.
    std::fflush(err_);
  } else if (!readerGone_) {
    FlushErr();
    std::fwrite(text.data(), 1, text.size(), out_);
    if (terminal_ != nullptr) std::fflush(out_);
    CheckOut();
  }
}

void Printer::CheckOut() {
  if (!std::ferror(out_)) return;
  // errno is still the failed write's: nothing since has set it.
  if (ReaderHasGone()) {
    readerGone_ = true;
  } else if (outError_ == 0) {
    outError_ = errno != 0 ? errno : EIO;
  }
  std::clearerr(out_);
}

void Printer::FlushErr() {
  if (errText_.empty()) return;
  std::fwrite(errText_.data(), 1, errText_.size(), err_);
  std::fflush(err_);
  errText_.clear();
}

int Printer::FlushOut() {
  output_->Exclusive([&] {
    FlushErr();
    if (!readerGone_) {
      std::fflush(out_);
      CheckOut();
    }
  });
  return readerGone_ ? 0 : outError_;
}

void Printer::Tick(std::string_view lastName) {
  if (terminal_ == nullptr) return;
  const auto now = Now();
  const auto interval =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(kRedrawInterval).count();
  if (now - lastDraw_.load(std::memory_order_relaxed) < interval) return;
  Draw(lastName);
}

void Printer::Draw(std::string_view lastName) {
  if (terminal_ == nullptr) return;
  output_->Exclusive([&] { DrawLocked(lastName); });
}

void Printer::DrawLocked(std::string_view lastName) {
  lastDraw_.store(Now(), std::memory_order_relaxed);
  ProgressCounts counts;
  counts.folders = output_->folders();
  counts.finding = finding_;
  counts.foldersDone = foldersDone_.load(std::memory_order_relaxed);
  counts.inputFiles = filesListed_.load(std::memory_order_relaxed);
  counts.filesDone = filesDone_.load(std::memory_order_relaxed);
  counts.names = names_.load(std::memory_order_relaxed);
  const std::string line = FormatProgressLine(counts, lastName, TerminalWidth(terminal_));
  std::fflush(out_);
  CheckOut();
  std::fprintf(terminal_, "\r\033[K%s", line.c_str());
  std::fflush(terminal_);
  lineShown_ = true;
  everDrawn_ = true;
}

void Printer::ClearLine() {
  if (terminal_ == nullptr) return;
  output_->Exclusive([&] {
    if (lineShown_) std::fputs("\r\033[K", terminal_);
    lineShown_ = false;
  });
}

void Printer::ClearLineAfterStop() {
  if (terminal_ == nullptr) return;
  output_->Exclusive([&] {
    if (everDrawn_) std::fputs("\r\033[K", terminal_);
    lineShown_ = false;
  });
}

}  // namespace strings

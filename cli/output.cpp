#include "cli/output.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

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

// The last slot holds what is printed after every folder; it is not counted.
OrderedOutput::OrderedOutput(size_t slots, std::FILE* out, std::FILE* err, std::FILE* terminal,
                             size_t maxHeld, bool errMayWait)
    : nextSlot_(slots),
      maxHeld_(maxHeld),
      out_(out),
      err_(err),
      terminal_(terminal),
      errKept_(errMayWait && !IsTerminal(err)),
      folders_(slots > 0 ? static_cast<int>(slots - 1) : 0) {
  for (size_t slot = 0; slot < slots; ++slot) slots_.emplace(slot, Slot());
}

OrderedOutput::~OrderedOutput() { FlushErr(); }

void OrderedOutput::Write(size_t slot, Stream stream, std::string_view text) {
  if (stream == Stream::kOut && readerGone_) return;
  std::unique_lock lock(mutex_);
  Slot& own = slots_.at(slot);
  // The head never waits, and every slot before a waiting one is taken: no
  // writer waits forever.
  if (!IsHead(slot) &&
      (own.waitingSize + text.size() > kMaxWaitingText || held_ + text.size() > maxHeld_)) {
    turn_.wait(lock, [&] { return IsHead(slot); });
  }
  if (IsHead(slot)) {
    PrintWaiting(own);
    Print(stream, text);
    return;
  }
  if (!own.waiting.empty() && own.waiting.back().first == stream) {
    own.waiting.back().second += text;
  } else {
    own.waiting.emplace_back(stream, std::string(text));
  }
  own.waitingSize += text.size();
  held_ += text.size();
}

size_t OrderedOutput::held() {
  std::lock_guard lock(mutex_);
  return held_;
}

void OrderedOutput::Finish(size_t slot) {
  std::lock_guard lock(mutex_);
  slots_.at(slot).finished = true;
  if (!IsHead(slot)) return;
  // Printed and finished: nothing will ask for them again.
  while (!slots_.empty()) {
    PrintWaiting(slots_.begin()->second);
    if (!slots_.begin()->second.finished) break;
    slots_.erase(slots_.begin());
  }
  turn_.notify_all();
}

size_t OrderedOutput::AddSlot(bool folder) {
  std::lock_guard lock(mutex_);
  slots_.emplace_hint(slots_.end(), nextSlot_, Slot());
  if (folder && live()) ++folders_;
  return nextSlot_++;
}

void OrderedOutput::AddSlotAt(size_t slot, bool folder) {
  std::lock_guard lock(mutex_);
  slots_.emplace(slot, Slot());
  if (folder && live()) ++folders_;
  nextSlot_ = std::max(nextSlot_, slot + 1);
}

void OrderedOutput::PrintWaiting(Slot& slot) {
  for (const auto& [stream, text] : slot.waiting) Print(stream, text);
  slot.waiting.clear();
  slot.waiting.shrink_to_fit();
  held_ -= slot.waitingSize;
  slot.waitingSize = 0;
}

void OrderedOutput::Print(Stream stream, std::string_view text) {
  if (text.empty()) return;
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

void OrderedOutput::CheckOut() {
  if (!std::ferror(out_)) return;
  // errno is still the failed write's: nothing since has set it.
  if (ReaderHasGone()) {
    readerGone_ = true;
  } else if (outError_ == 0) {
    outError_ = errno != 0 ? errno : EIO;
  }
  std::clearerr(out_);
}

void OrderedOutput::FlushErr() {
  if (errText_.empty()) return;
  std::fwrite(errText_.data(), 1, errText_.size(), err_);
  std::fflush(err_);
  errText_.clear();
}

int OrderedOutput::FlushOut() {
  std::lock_guard lock(mutex_);
  FlushErr();
  if (!readerGone_) {
    std::fflush(out_);
    CheckOut();
  }
  return readerGone_ ? 0 : outError_;
}

void OrderedOutput::Tick(std::string_view lastName) {
  if (terminal_ == nullptr) return;
  const auto now = Now();
  const auto interval =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(kRedrawInterval).count();
  if (now - lastDraw_.load(std::memory_order_relaxed) < interval) return;
  Draw(lastName);
}

void OrderedOutput::Draw(std::string_view lastName) {
  if (terminal_ == nullptr) return;
  std::lock_guard lock(mutex_);
  DrawLocked(lastName);
}

void OrderedOutput::DrawLocked(std::string_view lastName) {
  lastDraw_.store(Now(), std::memory_order_relaxed);
  ProgressCounts counts;
  counts.folders = folders_;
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
}

void OrderedOutput::ClearLine() {
  if (terminal_ == nullptr) return;
  std::lock_guard lock(mutex_);
  if (lineShown_) std::fputs("\r\033[K", terminal_);
  lineShown_ = false;
}

}  // namespace strings

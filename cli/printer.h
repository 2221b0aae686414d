// Where a CLI run's ordered output goes: standard output and standard error,
// and one live line on the terminal drawn from one place.
#ifndef STRINGS_CLI_PRINTER_H_
#define STRINGS_CLI_PRINTER_H_

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "tree/ordered_output.h"

namespace strings {

// Prints an OrderedOutput's text to two streams, with the live line.
// Attach must follow construction, before the output prints.
class Printer final : public OutputSink {
 public:
  // terminal: where the live line goes (stderr's terminal), or null for none.
  // errMayWait: standard error's text may wait for standard output's or the
  // end (see errKept_); false when something else writes standard output.
  Printer(std::FILE* out, std::FILE* err, std::FILE* terminal, bool errMayWait = true);
  // Writes what is kept for standard error, also when the run ends early.
  ~Printer() override;
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  // The output whose text this prints, and whose lock the live line takes.
  void Attach(OrderedOutput& output) { output_ = &output; }

  void Print(Stream stream, std::string_view text) override;
  bool Drops(Stream stream) const override { return stream == Stream::kOut && readerGone_; }

  // Counts shown on the live line, kept only where there is one.
  void AddFolderDone() {
    if (live()) ++foldersDone_;
  }
  void AddFilesListed(int count) {
    if (live()) filesListed_ += count;
  }
  void AddFileDone() {
    if (live()) ++filesDone_;
  }
  void AddNames(long long count) {
    if (live()) names_ += count;
  }
  // Whether more folders may still be added: the live line says "N+ folders".
  void SetFinding(bool finding) { finding_ = finding; }
  bool live() const { return terminal_ != nullptr; }
  // Redraws the live line with lastName when it was last drawn long enough ago.
  void Tick(std::string_view lastName);
  // Draws the live line now.
  void Draw(std::string_view lastName);
  // Takes the live line away, if shown.
  void ClearLine();
  // Takes the live line away after the run was stopped, whether shown or
  // taken away since: a terminal that sends an interrupt (Ctrl+C) drops
  // what it has not yet shown, the line's last erasure too.
  void ClearLineAfterStop();

  // Whether standard output's reader has gone (a broken pipe): from then on
  // text for it is dropped.
  bool readerGone() const { return readerGone_; }
  // For a report written to standard output past the output: its reader has gone.
  void NoteReaderGone() { readerGone_ = true; }
  // Writes out what standard output and the text kept for standard error
  // buffer. Returns 0 when every byte for standard output was written or its
  // reader went away, else the system's error number of the first failed
  // write.
  int FlushOut();

 private:
  // REQUIRES: the output's lock held.
  void DrawLocked(std::string_view lastName);
  // Notes a failed write on out_, if any.
  void CheckOut();
  // Writes the text kept for err_.
  void FlushErr();

  OrderedOutput* output_ = nullptr;
  std::FILE* const out_;
  std::FILE* const err_;
  std::FILE* const terminal_;
  bool lineShown_ = false;
  bool everDrawn_ = false;
  // Standard error's text, when it is no terminal, is kept here until
  // standard output is written, a piece is full or the run ends: a folder's
  // summary line then costs no write of its own. A terminal gets each line
  // at once.
  const bool errKept_;
  std::string errText_;
  std::atomic<bool> readerGone_ = false;
  int outError_ = 0;

  std::atomic<bool> finding_ = false;
  std::atomic<int> foldersDone_ = 0;
  std::atomic<long long> filesListed_ = 0;
  std::atomic<long long> filesDone_ = 0;
  std::atomic<long long> names_ = 0;
  std::atomic<std::chrono::steady_clock::rep> lastDraw_ = 0;
};

}  // namespace strings

#endif  // STRINGS_CLI_PRINTER_H_

// Printing for folders processed in parallel: in folder order, with the
// text held back bounded, and one live line drawn from one place.
#ifndef STRINGS_CLI_OUTPUT_H_
#define STRINGS_CLI_OUTPUT_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/progress.h"
#include "cli/spin_mutex.h"

namespace strings {

enum class Stream { kOut, kErr };

// A folder's text waits while an earlier folder is still printing, up to this
// many bytes; beyond that its writer waits for its turn and then prints directly.
inline constexpr size_t kMaxWaitingText = size_t{1} << 20;
// The most text all folders together keep waiting: past it, writers wait
// for their turn too. However many folders finish behind a slow one, the
// memory they keep stays within this.
inline constexpr size_t kMaxHeldText = size_t{8} << 20;

// Holds the text of numbered slots and prints it in slot order: everything
// of slot 0, then of slot 1, ... A slot prints as soon as every earlier slot
// has finished. Slots may be added while others print. All methods are safe
// to call from any thread; each slot is written by one thread at a time.
class OrderedOutput {
 public:
  // terminal: where the live line goes (stderr's terminal), or null for none.
  // maxHeld: the most text kept for all slots together. The last of the
  // first slots holds what closes the run and is not counted as a folder.
  // errMayWait: standard error's text may wait for standard output's or the
  // end (see errKept_); false when something else writes standard output.
  OrderedOutput(size_t slots, std::FILE* out, std::FILE* err, std::FILE* terminal,
                size_t maxHeld = kMaxHeldText, bool errMayWait = true);
  // Writes what is kept for standard error, also when the run ends early.
  ~OrderedOutput();
  OrderedOutput(const OrderedOutput&) = delete;
  OrderedOutput& operator=(const OrderedOutput&) = delete;

  // Prints text for slot now when every earlier slot has finished, else keeps
  // it; when the slot's kept text would pass kMaxWaitingText, or the text
  // kept for all slots maxHeld, waits for the slot's turn instead.
  void Write(size_t slot, Stream stream, std::string_view text);
  // Marks slot as complete: later slots may print.
  void Finish(size_t slot);
  // Adds a slot after every slot there was and returns its number; a
  // folder's counts on the live line, what closes the run does not.
  size_t AddSlot(bool folder = true);
  // Adds slot number `slot`, which may lie between slots there are: it
  // prints after every slot of a smaller number. REQUIRES: no slot of that
  // number was added before, and a slot of a greater number is unfinished
  // (else slots after it may have printed).
  void AddSlotAt(size_t slot, bool folder = true);

  // Counts shown on the live line: a folder that prints into the slot of
  // one before it is counted with CountFolder. Kept only where there is a
  // live line: workers on several cores would pass their cache line to and
  // fro for nothing.
  void CountFolder() {
    if (live()) ++folders_;
  }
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
  // The bytes of text kept for all slots now.
  size_t held();
  // Redraws the live line with lastName when it was last drawn long enough ago.
  void Tick(std::string_view lastName);
  // Draws the live line now.
  void Draw(std::string_view lastName);
  // Takes the live line away, if shown.
  void ClearLine();

  // Whether standard output's reader has gone (a broken pipe): from then on
  // text for it is dropped.
  bool readerGone() const { return readerGone_; }
  // For a report written to standard output past this object: its reader has gone.
  void NoteReaderGone() { readerGone_ = true; }
  // Writes out what standard output and the text kept for standard error
  // buffer. Returns 0 when every byte for standard output was written or its
  // reader went away, else the system's error number of the first failed
  // write.
  int FlushOut();

 private:
  struct Slot {
    std::vector<std::pair<Stream, std::string>> waiting;
    size_t waitingSize = 0;
    bool finished = false;
  };

  // REQUIRES: mutex_ held.
  void Print(Stream stream, std::string_view text);
  void PrintWaiting(Slot& slot);
  void DrawLocked(std::string_view lastName);
  // Notes a failed write on out_, if any.
  void CheckOut();
  // Writes the text kept for err_.
  void FlushErr();

  // The least slot there is prints directly: every slot before it has
  // printed and finished, and is gone.
  bool IsHead(size_t slot) const { return !slots_.empty() && slots_.begin()->first == slot; }

  SpinThenWaitMutex mutex_;
  std::condition_variable_any turn_;
  std::map<size_t, Slot> slots_;
  size_t nextSlot_ = 0;  // past every slot added
  const size_t maxHeld_;
  size_t held_ = 0;  // the waitingSize of all slots
  std::FILE* const out_;
  std::FILE* const err_;
  std::FILE* const terminal_;
  bool lineShown_ = false;
  // Standard error's text, when it is no terminal, is kept here until
  // standard output is written, a piece is full or the run ends: a folder's
  // summary line then costs no write of its own. A terminal gets each line
  // at once.
  const bool errKept_;
  std::string errText_;
  std::atomic<bool> readerGone_ = false;
  int outError_ = 0;

  std::atomic<int> folders_;
  std::atomic<bool> finding_ = false;
  std::atomic<int> foldersDone_ = 0;
  std::atomic<long long> filesListed_ = 0;
  std::atomic<long long> filesDone_ = 0;
  std::atomic<long long> names_ = 0;
  std::atomic<std::chrono::steady_clock::rep> lastDraw_ = 0;
};

}  // namespace strings

#endif  // STRINGS_CLI_OUTPUT_H_

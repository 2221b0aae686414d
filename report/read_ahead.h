// Reading an input file ahead of its scan, on a thread of its own.
#ifndef STRINGS_REPORT_READ_AHEAD_H_
#define STRINGS_REPORT_READ_AHEAD_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "report/platform.h"

namespace strings {

// Pieces read ahead of the one being scanned, at most.
inline constexpr int kReadAheadPieces = 3;
// A scan that has caught up with the thread waits for this many pieces (or
// the file's end) before it goes on: one wake-up for several pieces.
inline constexpr int kReadAheadBatch = 2;

// Reads one file at a time front to back on its own thread, piece by piece,
// while the caller scans the pieces read before: the copy out of the system
// and the scan overlap. The thread stays ahead by at most kReadAheadPieces
// pieces; memory is those pieces, the one being scanned and one more for
// bytes asked for again, whatever the file's size.
//
// Files are read, not mapped: see InputScanner.
class ReadAhead {
 public:
  // Starts the thread. Throws std::system_error (or std::bad_alloc) when it
  // cannot. REQUIRES: pieceSize >= 1.
  explicit ReadAhead(size_t pieceSize);
  // Ends the thread.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Starts reading file from its start up to size bytes on the thread.
  // REQUIRES: no file is being read (Start without Stop); file outlives Stop.
  void Start(InputFile& file, int64_t size);

  // Bytes of the file from offset on, at most a piece: from a piece read
  // ahead, waiting for it if need be, or read at once when offset lies
  // before every piece kept. Valid until the next call of At or Stop.
  // Moving offset forward lets the pieces before it go. Empty when the file
  // has shrunk to offset or less since it was opened.
  // Throws RunFailure when the file cannot be read there.
  // REQUIRES: Start was called; 0 <= offset < size.
  std::string_view At(int64_t offset);

  // Ends the reading of the current file; returns once the thread no longer
  // touches it. Does nothing when no file is being read.
  void Stop() noexcept;

 private:
  struct Slot {
    int64_t start = 0;
    size_t size = 0;  // 0: the file ended before start, or error is set
    std::exception_ptr error;
    std::unique_ptr<char[]> data;
  };
  static constexpr uint64_t kSlots = kReadAheadPieces + 1;
  void Loop();
  Slot& SlotAt(uint64_t k) { return slots_[k % kSlots]; }
  // Reads [offset, min(offset + piece, end)) at once into aside_.
  std::string_view ReadAside(int64_t offset, int64_t end);

  const size_t pieceSize_;
  std::mutex mutex_;
  std::condition_variable readerWake_;
  std::condition_variable consumerWake_;
  // Under mutex_:
  InputFile* file_ = nullptr;  // being read; null when none
  uint64_t generation_ = 0;    // counts the files stopped
  int64_t size_ = 0;
  int64_t position_ = 0;  // where the thread reads next
  uint64_t head_ = 0;     // slots [head_, tail_) hold pieces, oldest first
  uint64_t tail_ = 0;
  bool reading_ = false;  // the thread is inside a read of file_
  bool ended_ = false;    // the thread read an empty piece or failed: no more
  bool consumerWaiting_ = false;
  bool readerWaiting_ = false;
  bool quit_ = false;
  uint64_t wantedTail_ = 0;  // the waiting scan wakes once tail_ reaches this
  Slot slots_[kSlots];
  std::unique_ptr<char[]> aside_;  // bytes asked for again
  std::jthread thread_;            // last: ends before the rest goes
};

}  // namespace strings

#endif  // STRINGS_REPORT_READ_AHEAD_H_

// The input files of one run, made ready on a thread of their own while the
// run's thread scans them.
#ifndef STRINGS_REPORT_READ_AHEAD_H_
#define STRINGS_REPORT_READ_AHEAD_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "report/platform.h"
#include "report/scanner.h"
#include "report/shared_reading.h"
#include "report/stop_request.h"

namespace strings {

// Below kReadAheadFrom bytes (run.h) a file costs less to read than to hand
// over; below kMapFrom, less to read than to map.
// The pieces made ready and not yet scanned, at most: windows mapped or
// buffers read. What the run holds stays at this many whatever the files
// hold.
inline constexpr size_t kReadAheadPieces = 4;

// Makes the run's input files ready from first on, front to back and one
// after the other, into a ring of kReadAheadPieces pieces (windows of
// settings.mapWindow bytes, or buffers of pieceSize) that the run's
// thread scans in order. Large files are mapped, so the run's thread reads
// the system's copy of their bytes and only it touches them: no byte is
// copied, and the mapping, which costs about half as much as the scan, is
// done on the other thread. The mapping thread goes from file to file on
// its own, and neither thread sleeps while the other is a few microseconds
// from handing over: a sleeping thread takes the system a fraction of a
// millisecond to wake, more than a window takes to map.
class ReadAhead {
 public:
  // Starts the reader. Throws std::system_error when no thread can be
  // started, std::bad_alloc.
  // ScanFile checks stop before each piece it scans.
  // REQUIRES: folder, names and stop outlive the object; names are the
  // run's input files; pieceSize >= 1.
  ReadAhead(const Directory& folder, const std::vector<std::string>& names, size_t first,
            size_t pieceSize, const ReadAheadSettings& settings = {},
            const StopRequest& stop = StopRequest::Never());
  // Stops the reader and closes what it opened.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Scans file i, handing out the same calls, in the same order, as
  // InputScanner::ScanFile would, and failing as it would: RunFailure with
  // the same text, std::bad_alloc, TooManyOpenFiles, RunStopped, or what
  // the handlers throw. But a mapped
  // file that is cut short, or whose pages the system fails to read, fails
  // as "file shrank while being read" where the scan finds out, after what
  // the window read as 0x00 (MappedBytes): a name that the cut cut short
  // may be handed out before.
  // REQUIRES: i goes up by one from first.
  void ScanFile(size_t i, OffsetNameHandler onName, BlockEndHandler onBlockEnd, size_t maxNameSize);

 private:
  enum class Ending : uint8_t { kGoesOn, kEnded, kFailed, kOutOfMemory, kOutOfFiles, kLeft };
  struct Piece {
    size_t file = 0;
    Ending ending = Ending::kGoesOn;   // for the file: this is its last piece unless kGoesOn
    int64_t at = 0;                    // the file offset of bytes[0], or where the file failed
    size_t size = 0;                   // at bytes
    const char* bytes = nullptr;       // in view or buffer
    std::optional<MappedBytes> view;   // unmapped by the mapping thread
    std::unique_ptr<char[]> buffer;    // pieceSize bytes, made when first read into
    std::shared_ptr<InputFile> input;  // its length as opened, and bytes read again
    std::string why;                   // for kFailed and kOutOfFiles
  };

  // Puts a thread to sleep until another makes ready() true, after it has
  // looked a while: with std::atomic's own wait, some standard libraries
  // lose wake-ups.
  class Wakeup {
   public:
    // Returns once ready(). REQUIRES: the thread that makes ready() true
    // calls Notify after it has, and ready() is read sequentially
    // consistent, as that thread writes.
    template <typename Ready>
    void Await(Ready ready);
    void Notify();

   private:
    std::mutex mutex_;
    std::condition_variable woken_;
    std::atomic<int> sleepers_ = 0;
  };

  void Read() noexcept;
  // Makes file i ready in pieces; false once the run stops reading.
  bool ReadFile(size_t i);
  // Maps a window of input from `at` into piece, or reads a piece there.
  // Throws RunFailure, std::bad_alloc.
  void Fill(Piece& piece, InputFile& input, int64_t at, bool map);
  // Scans the bytes of piece from `from` to its end.
  void Feed(Piece& piece, int64_t from, StringBlockScanner& scanner, const std::string& name);
  // The piece to fill next, once the run has scanned it; nullptr when the
  // run stops reading.
  Piece* NextToFill();
  void Publish();
  // The piece to scan next, waiting for it.
  Piece& NextToScan();
  void Release();
  // Drops the pieces of file i from the one at hand up to its last.
  void Leave(size_t i) noexcept;

  const Directory& folder_;
  const std::vector<std::string>& names_;
  const size_t first_;
  const size_t pieceSize_;
  const ReadAheadSettings settings_;
  const StopRequest& stopRequest_;
  Piece pieces_[kReadAheadPieces];
  std::unique_ptr<char[]> aside_;  // the run's, for bytes read again
  // Pieces filled and scanned so far; the next of each is at count % kReadAheadPieces.
  std::atomic<uint32_t> filled_ = 0;
  std::atomic<uint32_t> scanned_ = 0;
  std::atomic<size_t> left_ = SIZE_MAX;  // the file whose pieces the run wants no more of
  std::atomic<bool> stop_ = false;
  Wakeup readerWakeup_;  // for a free piece, or stop_
  Wakeup runWakeup_;     // for a piece filled
  std::jthread reader_;
};

}  // namespace strings

#endif  // STRINGS_REPORT_READ_AHEAD_H_

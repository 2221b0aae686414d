// The input files of one run, read and scanned by the run's own thread and
// by threads that help it.
#ifndef STRINGS_REPORT_SHARED_READING_H_
#define STRINGS_REPORT_SHARED_READING_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "report/directory.h"
#include "report/function_ref.h"
#include "report/platform.h"
#include "report/run.h"
#include "report/scanner.h"
#include "report/stop_request.h"

namespace strings {

// Files a helper may take ahead of the run's next one, at most: with the
// queue of each, what a run's helpers hold is bounded.
inline constexpr size_t kHelpedFilesAhead = 12;
// A helper that has taken every file it may waits until the run has moved on
// by this many: one wake-up for several files.
inline constexpr size_t kHelperWakeEvery = 3;
// A helper's file waits in chunks of about this size, at most
// kQueuedChunksPerFile of them; the helper waits while the run is behind.
inline constexpr size_t kEventChunkSize = size_t{64} << 10;
inline constexpr size_t kQueuedChunksPerFile = 4;

// Called with each name and the file offset of its first byte.
using OffsetNameHandler = FunctionRef<void(std::string_view name, int64_t offset)>;

// Shares out a run's input files. The run goes through them in order; for
// each it asks whether it is its own to read (ClaimForRun), else replays
// what a helper found in it (Replay). A helper takes the first file no one
// has taken past the run's next one, within kHelpedFilesAhead, leaving one
// to the run after as many in a row as there are helpers, and
// scans it into a bounded queue of events that the run replays in order:
// names and their offsets, block ends, and the file's end or failure. So
// the report is the same, byte for byte, whoever read which file, and no
// file with any number of names makes the queue grow.
class SharedReading final : public HelpWanted {
 public:
  // Helpers check stop as the run's own scan does, and take no file once
  // it is requested.
  // REQUIRES: folder, names and stop outlive Close(); names are the run's
  // input files; a scan of them is limited to names of maxNameSize bytes as
  // the run's own (InputScanner::ScanFile). The files before first are
  // done: the run is at first next.
  SharedReading(const Directory& folder, const std::vector<std::string>& names, size_t first,
                size_t maxNameSize, size_t readPieceSize,
                const StopRequest& stop = StopRequest::Never());
  ~SharedReading() override;
  SharedReading(const SharedReading&) = delete;
  SharedReading& operator=(const SharedReading&) = delete;

  // The run is at file i now. True when the file is the run's to read, as
  // no helper took it; false when Replay hands out what a helper found.
  // REQUIRES: i increases by one from first.
  bool ClaimForRun(size_t i);

  // Hands the calls of helper-read file i to the handlers, as InputScanner
  // would make them, waiting for them as the helper finds them. Throws
  // RunFailure (or std::bad_alloc, TooManyOpenFiles) where the scan failed,
  // RunStopped where the helper stopped, and what the handlers throw; the
  // helper then leaves the file.
  // REQUIRES: ClaimForRun(i) returned false.
  void Replay(size_t i, OffsetNameHandler onName, BlockEndHandler onBlockEnd);

  // Helpers leave the run; returns once none touches the folder any more.
  void Close() noexcept;

  // The most chunks that any file's queue held at once so far: at most
  // kQueuedChunksPerFile, and one more for the file's last.
  size_t MostQueuedChunksForTesting() const;

  // Who reads which file, whatever the threads' timing, so that a run
  // replays alike: readers[i] is kRunReads for the run, else k for the k-th
  // thread to enter Help (from 1). A helper takes only its own files, in
  // order, as the queues allow; the run takes its own, and waits for the
  // helper of any other to take it.
  // REQUIRES: called before Help; each helper named in readers enters Help
  // while the run goes on. Files past readers' end are the run's.
  static constexpr uint8_t kRunReads = 0;
  void AssignReadersForTesting(std::vector<uint8_t> readers);

  void Help() noexcept override;
  bool Wanted() const noexcept override;

 private:
  enum : uint8_t { kFree, kByRun, kByHelper };
  enum class Ending : uint8_t { kGoesOn, kScanned, kFailed, kOutOfMemory, kOutOfFiles, kStopped };
  // What a helper found in one file, waiting for the run.
  struct Queue {
    size_t file = 0;                 // the file it is for
    std::deque<std::string> chunks;  // oldest first
    bool ended = false;              // the last chunk is in
    bool left = false;               // the run wants no more of it
    Ending ending = Ending::kScanned;
    std::string why;  // for kFailed and kOutOfFiles
  };
  // Thrown inside a helper's scan when the run no longer wants the file.
  struct Left {};

  Queue& QueueOf(size_t i);
  // The file that helper (the number it entered Help with) may take now;
  // taken_.size() when it must wait for the run to move on; noneLeft when
  // no file is left for it.
  // REQUIRES: mutex_ held.
  size_t FileToTake(bool& noneLeft, int helper) const;
  // Scans file i into its queue. Throws Left.
  void ScanForRun(size_t i, InputScanner& input);
  // Puts chunk into file i's queue, waiting while the queue is full unless
  // ending ends the file. Throws Left when the run wants no more of the
  // file. Empties chunk.
  void Publish(size_t i, std::string& chunk, Ending ending, std::string why);

  // The run's: touched only while it is not closed.
  const Directory& folder_;
  const std::vector<std::string>& names_;
  const size_t maxNameSize_;
  const size_t readPieceSize_;
  const StopRequest& stop_;

  mutable std::mutex mutex_;
  std::condition_variable runWake_;     // the run waits for a file's events
  std::condition_variable windowWake_;  // helpers wait for the run to move on
  std::condition_variable spaceWake_;   // helpers wait for room in a file's queue
  // Under mutex_:
  std::vector<uint8_t> taken_;       // by file: kFree, kByRun or kByHelper
  size_t free_;                      // files no one took
  Queue queues_[kHelpedFilesAhead];  // for file i, the one at i % kHelpedFilesAhead
  size_t runNext_ = 0;               // the file after the one the run is at
  int helpers_ = 0;                  // inside Help
  int entered_ = 0;                  // entered Help so far
  std::vector<uint8_t> readers_;     // as assigned; empty when not
  int windowWaiters_ = 0;
  size_t windowWakeAt_ = 0;  // runNext_ at which they wake
  int spaceWaiters_ = 0;
  size_t runWaitsFor_ = SIZE_MAX;  // the file whose events the run waits for
  bool closed_ = false;
  size_t mostQueued_ = 0;
};

}  // namespace strings

#endif  // STRINGS_REPORT_SHARED_READING_H_

// Name matching as folder searches do it, and scanning input files.
// Every name here is a byte string; nothing passes through a text encoding.
#ifndef STRINGS_REPORT_DIRECTORY_H_
#define STRINGS_REPORT_DIRECTORY_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "report/ascii.h"
#include "report/platform.h"
#include "report/scanner.h"
#include "report/stop_request.h"
#include "report/thread_buffer.h"
#include "report/wildcard.h"

namespace strings {

// Letter case is ignored for the ASCII letters only (report/ascii.h).
void AsciiLowerInto(std::string_view in, std::string& out);
bool EndsWithIgnoringAsciiCase(std::string_view name, std::string_view suffix);

// Scans input files for string blocks through one buffer of a fixed size,
// reused for every piece of every file: memory does not grow with the files.
// Files are read, not mapped: on one thread, mapping a window and scanning
// it cost about what reading and scanning it do (bench/read_bench), and
// mapping on several threads at once costs each of them more.
class InputScanner {
 public:
  // Before each piece it reads, the scan calls beforePiece, when there is
  // one, then checks stop (RunStopped).
  // REQUIRES: pieceSize >= 1; stop outlives the object.
  explicit InputScanner(size_t pieceSize, const StopRequest& stop = StopRequest::Never(),
                        std::function<void()> beforePiece = {});

  // Scans the regular file `name` of dir front to back, as ScanStringBlocks
  // would scan its bytes held at once, judged against its length as opened,
  // but with names longer than maxNameSize cut as StringBlockScanner cuts
  // them: memory stays bounded whatever the file holds.
  // Throws RunFailure when the file cannot be opened or read, is not a
  // regular file, is empty, is longer than kMaxBufferSize or grows shorter
  // while it is read, or when ScanStringBlocks would fail; what was handed
  // out before stays handed out. Throws RunStopped once the stop request is
  // made. Never blocks on a FIFO or device that took the file's place after
  // it was listed.
  void ScanFile(const Directory& dir, const std::string& name, NameHandler onName,
                BlockEndHandler onBlockEnd, size_t maxNameSize = kNoNameLimit);

  // The file offset of the first byte of the name being handed out.
  // REQUIRES: called from within onName.
  int64_t nameOffset() const { return scanner_->nameOffset(); }

  // The bytes read so far, of every file.
  int64_t bytesRead() const { return bytesRead_; }

 private:
  const StringBlockScanner* scanner_ = nullptr;
  int64_t bytesRead_ = 0;
  const size_t pieceSize_;
  const StopRequest& stop_;
  const std::function<void()> beforePiece_;
  const ThreadBuffer piece_;
};

}  // namespace strings

#endif  // STRINGS_REPORT_DIRECTORY_H_

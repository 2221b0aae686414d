// Name matching as folder searches do it, and scanning input files.
// Every name here is a byte string; nothing passes through a text encoding.
#ifndef STRINGS_REPORT_DIRECTORY_H_
#define STRINGS_REPORT_DIRECTORY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "report/ascii.h"
#include "report/platform.h"
#include "report/scanner.h"
#include "report/wildcard.h"

namespace strings {

// Letter case is ignored for the ASCII letters only (report/ascii.h).
void AsciiLowerInto(std::string_view in, std::string& out);
bool EndsWithIgnoringAsciiCase(std::string_view name, std::string_view suffix);

class ReadAhead;

// Scans input files for string blocks through buffers of a fixed size,
// reused for every piece of every file: memory does not grow with the files.
// Files are read, not mapped: a mapped file that another program cuts short
// ends the process (SIGBUS) where a read fails only the file, and mapping
// gains little (bench/read_bench).
class InputScanner {
 public:
  // With readAhead, a file longer than a piece is read on a thread of the
  // scanner's own, started for the first such file, while the pieces read
  // before are scanned (ReadAhead); otherwise, or when no thread can be
  // started, each piece is read and then scanned. The calls are the same.
  // REQUIRES: pieceSize >= 1.
  explicit InputScanner(size_t pieceSize, bool readAhead = true);
  ~InputScanner();
  InputScanner(const InputScanner&) = delete;
  InputScanner& operator=(const InputScanner&) = delete;

  // Scans the regular file `name` of dir front to back, as ScanStringBlocks
  // would scan its bytes held at once, judged against its length as opened,
  // but with names longer than maxNameSize cut as StringBlockScanner cuts
  // them: memory stays bounded whatever the file holds.
  // Throws RunFailure when the file cannot be opened or read, is not a
  // regular file, is empty, is longer than kMaxBufferSize or grows shorter
  // while it is read, or when ScanStringBlocks would fail; what was handed
  // out before stays handed out. Read ahead, a file that shrinks may be
  // scanned whole when its bytes were read before it shrank. Never blocks on
  // a FIFO or device that took the file's place after it was listed.
  void ScanFile(const Directory& dir, const std::string& name, NameHandler onName,
                BlockEndHandler onBlockEnd, size_t maxNameSize = kNoNameLimit);

  // The file offset of the first byte of the name being handed out.
  // REQUIRES: called from within onName.
  int64_t nameOffset() const { return scanner_->nameOffset(); }

 private:
  // Scans file piece by piece, reading each before its scan.
  void ScanInTurn(InputFile& file, const std::string& name, StringBlockScanner& scanner);
  // Scans file while readAhead_ reads it.
  void ScanReadAhead(InputFile& file, const std::string& name, StringBlockScanner& scanner);

  const StringBlockScanner* scanner_ = nullptr;
  const size_t pieceSize_;
  bool readAheadWanted_;
  const std::unique_ptr<char[]> piece_;
  std::unique_ptr<ReadAhead> readAhead_;
};

}  // namespace strings

#endif  // STRINGS_REPORT_DIRECTORY_H_

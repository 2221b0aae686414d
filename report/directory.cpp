#include "report/directory.h"

#include <algorithm>
#include <memory>

#include "report/errors.h"
#include "report/read_ahead.h"
#include "report/scanner.h"

namespace strings {

void AsciiLowerInto(std::string_view in, std::string& out) {
  out.assign(in);
  for (char& c : out) c = AsciiLower(c);
}

bool EndsWithIgnoringAsciiCase(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  const std::string_view tail = name.substr(name.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (AsciiLower(tail[i]) != AsciiLower(suffix[i])) return false;
  }
  return true;
}

InputScanner::InputScanner(size_t pieceSize, bool readAhead)
    : pieceSize_(pieceSize),
      readAheadWanted_(readAhead),
      piece_(std::make_unique_for_overwrite<char[]>(pieceSize)) {}

InputScanner::~InputScanner() = default;

namespace {

[[noreturn]] void Shrank(const std::string& name) {
  throw RunFailure(name + ": file shrank while being read");
}

}  // namespace

void InputScanner::ScanFile(const Directory& dir, const std::string& name, NameHandler onName,
                            BlockEndHandler onBlockEnd, size_t maxNameSize) {
  InputFile file(dir, name);
  const int64_t size = file.size();
  if (size == 0) throw RunFailure(name + ": empty file");
  if (size > kMaxBufferSize) throw RunFailure(name + ": longer than 2147483647 bytes");

  StringBlockScanner scanner(size, onName, onBlockEnd, maxNameSize);
  scanner_ = &scanner;
  if (readAheadWanted_ && size > static_cast<int64_t>(pieceSize_) && !readAhead_) {
    try {
      readAhead_ = std::make_unique<ReadAhead>(pieceSize_);
    } catch (const std::exception&) {
      readAheadWanted_ = false;  // no thread: every piece is read in turn
    }
  }
  if (readAhead_ && size > static_cast<int64_t>(pieceSize_)) {
    ScanReadAhead(file, name, scanner);
  } else {
    ScanInTurn(file, name, scanner);
  }
  scanner.Finish();
}

void InputScanner::ScanInTurn(InputFile& file, const std::string& name,
                              StringBlockScanner& scanner) {
  const int64_t size = file.size();
  // The scanner may ask for bytes it was handed before, or skip bytes it
  // knows change nothing: rare, see StringBlockScanner.
  while (scanner.next() < size) {
    const int64_t at = scanner.next();
    // Bytes past the length as opened are not read: a file that grew is
    // scanned as it was.
    const size_t want =
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(pieceSize_), size - at));
    const size_t got = file.ReadAt(at, piece_.get(), want);
    if (got == 0) Shrank(name);
    scanner.Feed(std::string_view(piece_.get(), got));
  }
}

void InputScanner::ScanReadAhead(InputFile& file, const std::string& name,
                                 StringBlockScanner& scanner) {
  readAhead_->Start(file, file.size());
  // The thread lets go of the file before it closes, however the scan ends.
  struct StopReading {
    ReadAhead& ahead;
    ~StopReading() { ahead.Stop(); }
  } stopReading{*readAhead_};
  while (scanner.next() < file.size()) {
    const std::string_view piece = readAhead_->At(scanner.next());
    if (piece.empty()) Shrank(name);
    scanner.Feed(piece);
  }
}

}  // namespace strings

#include "report/directory.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "report/errors.h"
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

namespace {

// Throws RunFailure when the input file `name`, open as file, is empty or
// longer than kMaxBufferSize.
void CheckInputSize(const InputFile& file, const std::string& name) {
  if (file.size() == 0) throw RunFailure(name + ": empty file");
  if (file.size() > kMaxBufferSize) throw RunFailure(name + ": longer than 2147483647 bytes");
}

// Reads the bytes of the input file `name`, open as file, from at on into
// buffer: as many as fit, but none from end on. Returns how many, at least
// one. Throws RunFailure when the file cannot be read, or has no bytes
// there any more: it ended before the length it had when opened.
// REQUIRES: at < end; size >= 1.
size_t ReadPieceAt(InputFile& file, const std::string& name, int64_t at, int64_t end, char* buffer,
                   size_t size) {
  const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), end - at));
  const size_t got = file.ReadAt(at, buffer, want);
  if (got == 0) throw RunFailure(name + ": file shrank while being read");
  return got;
}

}  // namespace

InputScanner::InputScanner(size_t pieceSize, const StopRequest& stop,
                           std::function<void()> beforePiece)
    : pieceSize_(pieceSize), stop_(stop), beforePiece_(std::move(beforePiece)), piece_(pieceSize) {}

void InputScanner::ScanFile(const Directory& dir, const std::string& name, NameHandler onName,
                            BlockEndHandler onBlockEnd, size_t maxNameSize) {
  InputFile file(dir, name);
  CheckInputSize(file, name);
  const int64_t size = file.size();
  // The system reads further ahead while the pieces before are scanned.
  if (size > static_cast<int64_t>(pieceSize_)) file.WillReadInOrder();

  StringBlockScanner scanner(size, onName, onBlockEnd, maxNameSize);
  scanner_ = &scanner;
  // The scanner may ask for bytes it was handed before, or skip bytes it
  // knows change nothing: rare, see StringBlockScanner.
  while (scanner.next() < size) {
    if (beforePiece_) beforePiece_();
    stop_.Check();
    // Bytes past the length as opened are not read: a file that grew is
    // scanned as it was.
    const size_t got = ReadPieceAt(file, name, scanner.next(), size, piece_.get(), pieceSize_);
    bytesRead_ += static_cast<int64_t>(got);
    scanner.Feed(std::string_view(piece_.get(), got));
  }
  scanner.Finish();
}

}  // namespace strings

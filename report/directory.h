// Name matching as folder searches do it, and reading input files.
// Every name here is a byte string; nothing passes through a text encoding.
#ifndef STRINGS_REPORT_DIRECTORY_H_
#define STRINGS_REPORT_DIRECTORY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "report/function_ref.h"
#include "report/platform.h"

namespace strings {

// Letter case is ignored for the ASCII letters only.
inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
void AsciiLowerInto(std::string_view in, std::string& out);
bool EndsWithIgnoringAsciiCase(std::string_view name, std::string_view suffix);

// Wildcard patterns: '*' matches any run of bytes (none too), '?' exactly one
// byte; ASCII letters match either case; every other byte matches itself.
bool HasWildcard(std::string_view pattern);
bool WildcardMatch(std::string_view pattern, std::string_view name);

// Input files are read in pieces of this size, so that each piece can be
// scanned while it is still in cache.
inline constexpr size_t kReadPieceSize = size_t{256} << 10;

// A reusable buffer for the bytes of one input file at a time; its memory is
// kept for the next file so a run allocates once per size step.
class FileBuffer {
 public:
  // Called after each piece: file spans the whole file's length, of which
  // the first `available` bytes have been read.
  using PieceHandler = FunctionRef<void(std::string_view file, size_t available)>;

  // Reads the whole regular file `name` of dir into the buffer, front to
  // back, pieceSize bytes per read, calling onPiece after each. Bytes once
  // read stay as they are until the next file is read.
  // Throws RunFailure when the file cannot be opened or read whole, is not a
  // regular file, is empty, or is longer than kMaxBufferSize. Never blocks on
  // a FIFO or device that took the file's place after it was listed.
  // REQUIRES: pieceSize >= 1.
  void ReadWholeFile(const Directory& dir, const std::string& name, size_t pieceSize,
                     PieceHandler onPiece);

 private:
  std::unique_ptr<char[]> data_;
  size_t capacity_ = 0;
};

}  // namespace strings

#endif  // STRINGS_REPORT_DIRECTORY_H_

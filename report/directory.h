// The directory layer: listings, name matching and reading input files.
// Every name here is a byte string; nothing passes through a text encoding.
#ifndef STRINGS_REPORT_DIRECTORY_H_
#define STRINGS_REPORT_DIRECTORY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "report/function_ref.h"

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

// Names that begin with '.' are hidden and never listed.
inline bool IsHidden(std::string_view name) { return !name.empty() && name[0] == '.'; }

enum class EntryKind : uint8_t {
  kRegular,    // a regular file, or a symbolic link that leads to one
  kDirectory,  // a real directory (links to directories are not followed)
  kOther,      // FIFOs, sockets, devices, dangling links, ...
};

struct DirEntry {
  std::string name;
  EntryKind kind;
};

// Owns one open directory file descriptor.
class Directory {
 public:
  // Opens path as a directory. Returns an invalid Directory and sets errno on failure.
  static Directory Open(const std::string& path);
  // Opens the real (not linked) subdirectory `name` of parent.
  static Directory OpenChild(const Directory& parent, const std::string& name);

  Directory() = default;
  explicit Directory(int fd) : fd_(fd) {}
  Directory(Directory&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Directory& operator=(Directory&& other) noexcept;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory();

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // The directory's visible entries in the file system's own order, unsorted.
  // Throws RunFailure when the directory cannot be read.
  std::vector<DirEntry> List() const;

 private:
  int fd_ = -1;
};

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

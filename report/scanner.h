// Finds the string blocks of one input file and hands out their names.
//
// A string block starts at any byte offset p of the file:
//   p+0   4 bytes  tag "NRTS"
//   p+4   4 bytes  not read
//   p+8   4 bytes  length L, little-endian, signed
//   p+12  L-1 bytes string region: names, each ended by a 0x00 byte
#ifndef STRINGS_REPORT_SCANNER_H_
#define STRINGS_REPORT_SCANNER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "report/function_ref.h"

namespace strings {

inline constexpr std::string_view kBlockTag = "NRTS";
inline constexpr int32_t kLengthFieldOffset = 8;
inline constexpr int32_t kRegionOffset = 12;
// A tag is only looked for where at least this many bytes remain.
inline constexpr int32_t kMinTagRoom = 6;
inline constexpr int kLengthTextSize = 8;
// Offsets are signed 32-bit: no buffer may be longer.
inline constexpr int64_t kMaxBufferSize = INT32_MAX;

// Called with each completed name, without its 0x00. The view is valid only
// during the call.
using NameHandler = FunctionRef<void(std::string_view name)>;
// Called once per block after its last name: the file offset of its string
// region, its length as 8 uppercase hex digits, and its length.
using BlockEndHandler =
    FunctionRef<void(int32_t regionOffset, std::string_view lengthText, int32_t length)>;

// Scans a buffer whose bytes may arrive in pieces, front to back: each
// Advance hands out all that the bytes read so far decide. Handing out the
// whole buffer in any number of pieces gives the same calls, in the same
// order, as ScanStringBlocks over it at once. This lets a file be scanned
// while it is read, each piece while it is still in cache.
class StringBlockScanner {
 public:
  // REQUIRES: 1 <= buffer.size() <= kMaxBufferSize; the buffer and the
  // handlers outlive the scanner.
  StringBlockScanner(std::string_view buffer, NameHandler onName, BlockEndHandler onBlockEnd);

  // The first `available` bytes of the buffer are final.
  // REQUIRES: available never decreases and is at most buffer.size().
  // Throws RunFailure, as ScanStringBlocks does, once available reaches
  // buffer.size(); the scanner is of no further use then.
  void Advance(int64_t available);

 private:
  void StartBlock();
  // Hands out the names of the current region that end before limit.
  void ScanRegion(int64_t limit);

  const char* const data_;
  const int64_t size_;
  NameHandler onName_;
  BlockEndHandler onBlockEnd_;

  int64_t p_ = 0;  // where the search for a tag goes on
  bool inRegion_ = false;
  int32_t length_ = 0;
  char lengthText_[kLengthTextSize] = {};
  int64_t regionEnd_ = 0;  // one past the last region byte read
  int64_t nameStart_ = 0;  // first byte of the name being read
  int64_t nulFrom_ = 0;    // where the search for its 0x00 goes on
  // Bytes of a name that started in an earlier block; empty when a name
  // starts inside the current region.
  std::string accumulator_;
};

// Scans buffer from its start and calls onName / onBlockEnd in file order.
// After a tag at p the scan goes on at p + 12, so tags inside a string region
// start blocks too. Bytes after the last 0x00 of a region are carried into
// the first name of the next block; at the end of the buffer they are dropped.
//
// REQUIRES: 1 <= buffer.size() <= kMaxBufferSize.
// Throws RunFailure when a block needs a byte at buffer.size() or beyond;
// what was handed out before that stays handed out.
void ScanStringBlocks(std::string_view buffer, NameHandler onName, BlockEndHandler onBlockEnd);

}  // namespace strings

#endif  // STRINGS_REPORT_SCANNER_H_

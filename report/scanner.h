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

// Finds the string blocks of one input file and hands out their names.
//
// A string block starts at any byte offset p of the file:
//   p+0   4 bytes  tag "NRTS"
//   p+4   4 bytes  not read
//   p+8   4 bytes  length L, little-endian, signed
//   p+12  L-1 bytes string region: names, each ended by a 0x00 byte
#ifndef STRINGS_REPORT_SCANNER_H_
#define STRINGS_REPORT_SCANNER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "report/function_ref.h"
#include "report/tag_search.h"

namespace strings {

inline constexpr int32_t kLengthFieldOffset = 8;
inline constexpr int32_t kRegionOffset = 12;
// A tag is only looked for where at least this many bytes remain.
inline constexpr int32_t kMinTagRoom = 6;
inline constexpr int kLengthTextSize = 8;
// Offsets are signed 32-bit: no buffer may be longer.
inline constexpr int64_t kMaxBufferSize = INT32_MAX;
// A name size limit that never cuts a name.
inline constexpr size_t kNoNameLimit = SIZE_MAX;

// A block inside another's region reads that region's bytes again and hands
// their names out again, so without a bound nested blocks make the work and
// the report of one file grow with blocks times region. The region bytes the
// blocks of one file read, counted as the format reads them (L - 1 per block,
// cut at the end of the file) once for every block that reads them, may be at
// most kRegionReadPerFileByte times the file's size plus kRegionReadAllowance.
// Blocks that do not nest read each byte at most once and never reach it; the
// factor leaves room for a few tags that stand inside names by chance, the
// allowance for small files. A crafted file then costs what a plain file of
// 4 times its size and 1 MiB more costs: one name per region byte at worst.
inline constexpr int64_t kRegionReadPerFileByte = 4;
inline constexpr int64_t kRegionReadAllowance = int64_t{1} << 20;
// The region bytes the blocks of a file of fileSize bytes may read.
constexpr int64_t MaxRegionBytesRead(int64_t fileSize) {
  return kRegionReadPerFileByte * fileSize + kRegionReadAllowance;
}
// Passed as maxRegionBytesRead: MaxRegionBytesRead(fileSize).
inline constexpr int64_t kRegionReadOfFileSize = -1;

// Called with each completed name, without its 0x00. The view is valid only
// during the call.
using NameHandler = FunctionRef<void(std::string_view name)>;
// Called once per block after its last name: the file offset of its string
// region, its length as 8 uppercase hex digits, and its length.
using BlockEndHandler =
    FunctionRef<void(int32_t regionOffset, std::string_view lengthText, int32_t length)>;

// Scans one file front to back as it is read, in pieces that need not
// outlive the call they are handed to, so memory does not grow with the file.
// What outlives a piece: the name being assembled, and the few bytes of a tag
// or block header that straddle the piece's end.
//
// After a block at p the search goes on at p + 12, inside the region just
// read. When that region began in an earlier piece its bytes are gone, and
// the scanner asks for the file again from p + 12: next() goes back. Only a
// block whose region crosses a piece's end does this.
//
// Feeding a file in any pieces, each starting at next(), and then calling
// Finish gives the same calls, in the same order, as ScanStringBlocks over
// the whole file, up to and including the failure, except that a name longer
// than maxNameSize is handed out cut to its first maxNameSize + 1 bytes.
//
// A block whose region would take the region bytes read past
// maxRegionBytesRead (see MaxRegionBytesRead) fails the file when its header
// is read, before any name of it is handed out. The count is the format's,
// whatever the scanner skips, so it does not depend on the pieces.
//
// Hostile files can hold names of any length, and nested blocks make one
// name take in the same region bytes again and again: without a limit the
// name being assembled may grow far past the file's size. With one, what the
// scanner holds is bounded by maxNameSize + 1 bytes. A caller that refuses
// every name longer than maxNameSize still tells each name exactly: the cut
// name is refused as the whole one would be, at the same point of the scan.
class StringBlockScanner {
 public:
  // fileSize is the file's length as opened: blocks are judged against it.
  // REQUIRES: 1 <= fileSize <= kMaxBufferSize; the handlers outlive the
  // scanner; maxRegionBytesRead >= 0 or kRegionReadOfFileSize.
  StringBlockScanner(int64_t fileSize, NameHandler onName, BlockEndHandler onBlockEnd,
                     size_t maxNameSize = kNoNameLimit,
                     int64_t maxRegionBytesRead = kRegionReadOfFileSize);

  // The file offset at which the next piece must start: where the last one
  // ended, earlier when bytes already handed over are needed again, or later
  // when the bytes between are known to change nothing (a name kept in full
  // meets bytes already read that hold no 0x00).
  int64_t next() const { return next_; }

  // Scans the bytes of the file from next() on.
  // REQUIRES: 1 <= piece.size() <= fileSize - next().
  // Throws RunFailure when a block's length field lies past the end of the
  // file or its region would read too much; the scanner is of no further use
  // then.
  void Feed(std::string_view piece);

  // The file offset of the first byte of the name being handed out: where
  // its first byte stands, also when it began in an earlier block's region
  // or the name was cut.
  // REQUIRES: called from within onName.
  int64_t nameOffset() const { return nameOffset_; }

  // Ends the scan once the file is read.
  // REQUIRES: next() == fileSize.
  // Throws RunFailure when the last block's region runs past the end of the file.
  void Finish();

 private:
  // Scans piece bytes d covering file offsets [base, end).
  void Scan(const char* d, int64_t base, int64_t end);
  // Decides the tag positions before base from the carried bytes and the
  // piece's first ones. False when the piece is used up and bytes stay carried.
  bool ScanCarried(std::string_view piece, int64_t base);
  // Keeps the bytes from the search position to end for the next piece.
  void Carry(const char* d, int64_t base, int64_t end);
  // REQUIRES: header points at the 12 bytes of the block at search_.
  // Throws RunFailure when the region would read too much.
  void StartBlock(const char* header);
  // Hands out the names of the current region that end before end. False
  // while the region goes on past end.
  bool ScanRegion(const char* d, int64_t base, int64_t end);
  // Records that the file's bytes [from, to) hold no 0x00.
  void NoteNulFree(int64_t from, int64_t to);
  // Appends [begin, end) to the name being assembled, as far as it is kept.
  void Accumulate(const char* begin, const char* end);

  const int64_t size_;
  const int64_t lastTagStart_;  // no tag is looked for past this offset
  const size_t keptNameSize_;   // bytes of a name handed out at most
  int64_t regionBytesLeft_;     // region bytes the blocks to come may read
  const TagSearchLevel searchLevel_ = BestTagSearchLevel();
  NameHandler onName_;
  BlockEndHandler onBlockEnd_;

  int64_t next_ = 0;
  int64_t search_ = 0;  // where the search for a tag goes on
  bool inRegion_ = false;
  int32_t length_ = 0;
  char lengthText_[kLengthTextSize] = {};
  int64_t regionStart_ = 0;
  int64_t regionEnd_ = 0;  // one past the last region byte read
  int64_t nameStart_ = 0;  // first byte of the name being read in this piece
  // Bytes of the name being assembled that came before nameStart_: from an
  // earlier piece or an earlier block. At most keptNameSize_ of them; the
  // rest is dropped.
  std::string accumulator_;
  int64_t accumulatorStart_ = 0;  // file offset of accumulator_'s first byte
  int64_t nameOffset_ = 0;        // of the name being handed out
  // File offsets [nulFreeFrom_, nulFreeTo_) were read and hold no 0x00.
  int64_t nulFreeFrom_ = 0;
  int64_t nulFreeTo_ = 0;
  // The bytes from search_ on that the last piece held but could not decide.
  char carried_[kRegionOffset] = {};
  int carriedSize_ = 0;
};

// Scans buffer from its start and calls onName / onBlockEnd in file order.
// After a tag at p the scan goes on at p + 12, so tags inside a string region
// start blocks too. Bytes after the last 0x00 of a region are carried into
// the first name of the next block; at the end of the buffer they are dropped.
//
// REQUIRES: 1 <= buffer.size() <= kMaxBufferSize.
// Throws RunFailure when a block needs a byte at buffer.size() or beyond, or
// its region would take the region bytes read past
// MaxRegionBytesRead(buffer.size()); what was handed out before that stays
// handed out.
void ScanStringBlocks(std::string_view buffer, NameHandler onName, BlockEndHandler onBlockEnd);

}  // namespace strings

#endif  // STRINGS_REPORT_SCANNER_H_

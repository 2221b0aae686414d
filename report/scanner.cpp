#include "report/scanner.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "report/coding.h"
#include "report/errors.h"
#include "report/tag_search.h"

namespace strings {

namespace {

void FormatLengthText(uint32_t length, char out[kLengthTextSize]) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  for (int i = kLengthTextSize - 1; i >= 0; --i) {
    out[i] = kHexDigits[length & 0xF];
    length >>= 4;
  }
}

[[noreturn]] void ThrowTruncated(int64_t offset) {
  throw RunFailure("string block runs past the end of the file at offset " +
                   std::to_string(offset));
}

[[noreturn]] void ThrowReadTooMuch(int64_t blockOffset) {
  throw RunFailure("nested string blocks read too much at offset " + std::to_string(blockOffset));
}

}  // namespace

StringBlockScanner::StringBlockScanner(int64_t fileSize, NameHandler onName,
                                       BlockEndHandler onBlockEnd, size_t maxNameSize,
                                       int64_t maxRegionBytesRead)
    : size_(fileSize),
      lastTagStart_(fileSize - kMinTagRoom),
      keptNameSize_(maxNameSize == kNoNameLimit ? kNoNameLimit : maxNameSize + 1),
      regionBytesLeft_(maxRegionBytesRead == kRegionReadOfFileSize ? MaxRegionBytesRead(fileSize)
                                                                   : maxRegionBytesRead),
      onName_(onName),
      onBlockEnd_(onBlockEnd) {}

void StringBlockScanner::Feed(std::string_view piece) {
  const int64_t base = next_;
  next_ = base + static_cast<int64_t>(piece.size());
  if (carriedSize_ > 0 && !ScanCarried(piece, base)) return;
  Scan(piece.data(), base, next_);
}

void StringBlockScanner::Finish() {
  if (inRegion_) ThrowTruncated(size_);
  // Bytes after a region's last 0x00 are dropped at the end of the file.
  accumulator_.clear();
}

bool StringBlockScanner::ScanCarried(std::string_view piece, int64_t base) {
  // A tag and header at a carried offset end within the piece's first 12 bytes.
  char joined[2 * kRegionOffset];
  const int64_t start = base - carriedSize_;
  const auto taken = static_cast<int>(std::min<size_t>(piece.size(), kRegionOffset));
  std::memcpy(joined, carried_, carriedSize_);
  std::memcpy(joined + carriedSize_, piece.data(), taken);
  const int64_t end = base + taken;
  carriedSize_ = 0;
  for (; search_ < base && search_ <= lastTagStart_; ++search_) {
    const char* at = joined + (search_ - start);
    if (search_ + 4 > end) break;
    if (std::memcmp(at, kBlockTag.data(), kBlockTag.size()) != 0) continue;
    if (search_ + kRegionOffset > size_) ThrowTruncated(size_);
    if (search_ + kRegionOffset > end) break;
    StartBlock(at);
    return true;
  }
  if (search_ >= base || search_ > lastTagStart_) return true;
  // Only a piece shorter than a header leaves a carried offset undecided.
  Carry(joined, start, end);
  return false;
}

void StringBlockScanner::Carry(const char* d, int64_t base, int64_t end) {
  if (search_ > lastTagStart_) return;
  carriedSize_ = static_cast<int>(end - search_);
  std::memcpy(carried_, d + (search_ - base), carriedSize_);
}

void StringBlockScanner::Scan(const char* d, int64_t base, int64_t end) {
  for (;;) {
    if (inRegion_) {
      if (!ScanRegion(d, base, end)) return;
      if (search_ < base && search_ <= lastTagStart_) {
        // The search goes on inside a region whose start is no longer at hand.
        next_ = search_;
        return;
      }
    }
    if (search_ > lastTagStart_) return;
    // Telling a tag needs its four bytes; FindTagStart reads one past last.
    const int64_t last = std::min(lastTagStart_, end - 4);
    search_ = base + FindTagStart(d, search_ - base, last - base, searchLevel_);
    if (search_ > last) {
      Carry(d, base, end);
      return;
    }
    const char* at = d + (search_ - base);
    if (std::memcmp(at, kBlockTag.data(), kBlockTag.size()) != 0) {
      ++search_;
      continue;
    }
    if (search_ + kRegionOffset > size_) ThrowTruncated(size_);
    if (search_ + kRegionOffset > end) {
      Carry(d, base, end);
      return;
    }
    StartBlock(at);
  }
}

void StringBlockScanner::StartBlock(const char* header) {
  const uint32_t rawLength = DecodeFixed32LE(header + kLengthFieldOffset);
  length_ = static_cast<int32_t>(rawLength);
  FormatLengthText(rawLength, lengthText_);
  // The region as read: L - 1 bytes from p + 12, none when L <= 1.
  regionStart_ = search_ + kRegionOffset;
  regionEnd_ = regionStart_ + (length_ > 1 ? int64_t{length_} - 1 : 0);
  // A region past the end of the file reads up to the end, then fails.
  const int64_t regionRead = std::min(regionEnd_, size_) - regionStart_;
  if (regionRead > regionBytesLeft_) ThrowReadTooMuch(search_);
  regionBytesLeft_ -= regionRead;
  nameStart_ = regionStart_;
  inRegion_ = true;
}

bool StringBlockScanner::ScanRegion(const char* d, int64_t base, int64_t end) {
  const int64_t limit = std::min(regionEnd_, end);
  const char* name = d + (nameStart_ - base);
  const char* const stop = d + (limit - base);
  while (name < stop) {
    // Bytes read before and known to hold no 0x00 are not searched again.
    const char* from = name;
    if (const int64_t at = base + (name - d); at >= nulFreeFrom_ && at < nulFreeTo_) {
      from = d + (std::min(nulFreeTo_, limit) - base);
    }
    const auto* nul = static_cast<const char*>(std::memchr(from, 0, stop - from));
    if (nul == nullptr) break;
    const std::string_view tail(name, nul - name);
    if (accumulator_.empty()) {
      nameOffset_ = base + (name - d);
      onName_(tail.substr(0, keptNameSize_));
    } else {
      nameOffset_ = accumulatorStart_;
      Accumulate(name, nul);
      onName_(accumulator_);
      accumulator_.clear();
    }
    name = nul + 1;
  }
  // The unended rest goes on in the next piece, or begins the next block's first name.
  const int64_t rest = base + (name - d);
  if (accumulator_.empty() && name < stop) accumulatorStart_ = rest;
  Accumulate(name, stop);
  NoteNulFree(rest, limit);
  if (regionEnd_ > end) {
    nameStart_ = end;
    // A name kept in full takes no more bytes, so bytes known to hold no
    // 0x00 need not be read again: nested regions of such bytes cost
    // nothing per block, however long they are.
    if (accumulator_.size() != keptNameSize_ || end < nulFreeFrom_ || end >= nulFreeTo_) {
      return false;
    }
    if (nulFreeTo_ < regionEnd_) {
      nameStart_ = next_ = nulFreeTo_;
      return false;
    }
  }
  inRegion_ = false;
  onBlockEnd_(static_cast<int32_t>(regionStart_), std::string_view(lengthText_, kLengthTextSize),
              length_);
  search_ = regionStart_;
  return true;
}

void StringBlockScanner::NoteNulFree(int64_t from, int64_t to) {
  if (from >= to) return;
  if (from <= nulFreeTo_ && to >= nulFreeFrom_) {
    nulFreeFrom_ = std::min(nulFreeFrom_, from);
    nulFreeTo_ = std::max(nulFreeTo_, to);
  } else {
    nulFreeFrom_ = from;
    nulFreeTo_ = to;
  }
}

void StringBlockScanner::Accumulate(const char* begin, const char* end) {
  // Once the name is known to be longer than the limit, its further bytes
  // change nothing: only that it goes on is kept, by the accumulator staying
  // non-empty.
  const size_t room = keptNameSize_ - accumulator_.size();
  accumulator_.append(begin, std::min(static_cast<size_t>(end - begin), room));
}

void ScanStringBlocks(std::string_view buffer, NameHandler onName, BlockEndHandler onBlockEnd) {
  StringBlockScanner scanner(static_cast<int64_t>(buffer.size()), onName, onBlockEnd);
  // One piece from offset 0: the search never needs bytes again.
  scanner.Feed(buffer);
  scanner.Finish();
}

}  // namespace strings

#include "report/scanner.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "report/coding.h"
#include "report/errors.h"

namespace strings {

namespace {

void FormatLengthText(uint32_t length, char out[kLengthTextSize]) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  for (int i = kLengthTextSize - 1; i >= 0; --i) {
    out[i] = kHexDigits[length & 0xF];
    length >>= 4;
  }
}

// The first offset in [from, last] where the tag's first two bytes stand, or
// last + 1. In most files the tag's first byte alone turns up every few
// hundred bytes; testing two bytes over a fixed window lets the compiler
// check a whole window at once (the scanner benchmark shows it) and the
// search rarely stops in vain.
// REQUIRES: data holds the byte at last + 1.
int64_t FindTagStart(const char* data, int64_t from, int64_t last) {
  constexpr int kWindow = 64;
  for (; from + kWindow <= last + 1; from += kWindow) {
    const char* window = data + from;
    unsigned char hit = 0;
    for (int k = 0; k < kWindow; ++k) {
      // Bitwise, not logical: no branch, so the compiler tests a whole window at once.
      hit |= static_cast<unsigned char>(window[k] == kBlockTag[0]) &
             static_cast<unsigned char>(window[k + 1] == kBlockTag[1]);
    }
    if (hit != 0) break;
  }
  for (; from <= last; ++from) {
    if (data[from] == kBlockTag[0] && data[from + 1] == kBlockTag[1]) break;
  }
  return from;
}

[[noreturn]] void ThrowTruncated(int64_t offset) {
  throw RunFailure("string block runs past the end of the file at offset " +
                   std::to_string(offset));
}

}  // namespace

StringBlockScanner::StringBlockScanner(std::string_view buffer, NameHandler onName,
                                       BlockEndHandler onBlockEnd)
    : data_(buffer.data()),
      size_(static_cast<int64_t>(buffer.size())),
      onName_(onName),
      onBlockEnd_(onBlockEnd) {}

void StringBlockScanner::Advance(int64_t available) {
  const bool complete = available == size_;
  const int64_t lastTagStart = size_ - kMinTagRoom;
  for (;;) {
    if (inRegion_) {
      ScanRegion(std::min(regionEnd_, available));
      if (nulFrom_ < regionEnd_) {
        if (complete) ThrowTruncated(size_);
        return;
      }
      // What follows the region's last 0x00 begins the next block's first name.
      accumulator_.append(data_ + nameStart_, data_ + regionEnd_);
      inRegion_ = false;
      onBlockEnd_(static_cast<int32_t>(p_ + kRegionOffset),
                  std::string_view(lengthText_, kLengthTextSize), length_);
      p_ += kRegionOffset;
    }

    // Telling a tag needs its four bytes; FindTagStart reads one past last.
    const int64_t last = complete ? lastTagStart : std::min(lastTagStart, available - 4);
    if (p_ > last) return;
    p_ = FindTagStart(data_, p_, last);
    if (p_ > last) return;
    if (std::memcmp(data_ + p_, kBlockTag.data(), kBlockTag.size()) != 0) {
      ++p_;
      continue;
    }
    const int64_t lengthEnd = p_ + kLengthFieldOffset + 4;  // one past the length field
    if (lengthEnd > size_) ThrowTruncated(size_);
    if (lengthEnd > available) return;
    StartBlock();
  }
}

void StringBlockScanner::StartBlock() {
  const uint32_t rawLength = DecodeFixed32LE(data_ + p_ + kLengthFieldOffset);
  length_ = static_cast<int32_t>(rawLength);
  FormatLengthText(rawLength, lengthText_);
  // The region as read: L - 1 bytes from p + 12, none when L <= 1.
  const int64_t regionStart = p_ + kRegionOffset;
  regionEnd_ = regionStart + (length_ > 1 ? int64_t{length_} - 1 : 0);
  nameStart_ = nulFrom_ = regionStart;
  inRegion_ = true;
}

void StringBlockScanner::ScanRegion(int64_t limit) {
  while (nulFrom_ < limit) {
    const auto* nul = static_cast<const char*>(std::memchr(data_ + nulFrom_, 0, limit - nulFrom_));
    if (nul == nullptr) {
      nulFrom_ = limit;
      return;
    }
    const std::string_view tail(data_ + nameStart_, nul - (data_ + nameStart_));
    if (accumulator_.empty()) {
      onName_(tail);
    } else {
      accumulator_.append(tail);
      onName_(accumulator_);
      accumulator_.clear();
    }
    nameStart_ = nulFrom_ = (nul - data_) + 1;
  }
}

void ScanStringBlocks(std::string_view buffer, NameHandler onName, BlockEndHandler onBlockEnd) {
  StringBlockScanner scanner(buffer, onName, onBlockEnd);
  scanner.Advance(static_cast<int64_t>(buffer.size()));
}

}  // namespace strings

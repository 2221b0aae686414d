#include "report/scanner.h"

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
      hit |=
          static_cast<unsigned char>((window[k] == kBlockTag[0]) & (window[k + 1] == kBlockTag[1]));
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

void ScanStringBlocks(std::string_view buffer, NameHandler onName, BlockEndHandler onBlockEnd) {
  const char* const data = buffer.data();
  const int64_t n = static_cast<int64_t>(buffer.size());
  // Bytes of a name that started in an earlier block; lives for this buffer.
  std::string accumulator;

  const int64_t lastTagStart = n - kMinTagRoom;
  int64_t p = 0;
  while (p <= lastTagStart) {
    p = FindTagStart(data, p, lastTagStart);
    if (p > lastTagStart) break;
    if (std::memcmp(data + p, kBlockTag.data(), kBlockTag.size()) != 0) {
      ++p;
      continue;
    }

    const int64_t lengthEnd = p + kLengthFieldOffset + 4;  // one past the length field
    if (lengthEnd > n) ThrowTruncated(n);
    const uint32_t rawLength = DecodeFixed32LE(data + p + kLengthFieldOffset);
    const auto length = static_cast<int32_t>(rawLength);
    char lengthText[kLengthTextSize];
    FormatLengthText(rawLength, lengthText);

    // The region as read: L - 1 bytes from p + 12, none when L <= 1.
    const int64_t regionStart = p + kRegionOffset;
    const int64_t regionEnd = regionStart + (length > 1 ? int64_t{length} - 1 : 0);
    const char* cursor = data + regionStart;
    const char* const limit = data + (regionEnd < n ? regionEnd : n);
    while (cursor < limit) {
      const auto* nul = static_cast<const char*>(std::memchr(cursor, 0, limit - cursor));
      if (nul == nullptr) {
        accumulator.append(cursor, limit);
        break;
      }
      if (accumulator.empty()) {
        onName(std::string_view(cursor, nul - cursor));
      } else {
        accumulator.append(cursor, nul);
        onName(accumulator);
        accumulator.clear();
      }
      cursor = nul + 1;
    }
    if (regionEnd > n) ThrowTruncated(n);

    onBlockEnd(static_cast<int32_t>(regionStart), std::string_view(lengthText, kLengthTextSize),
               length);
    p += kRegionOffset;
  }
}

}  // namespace strings

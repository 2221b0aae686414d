// Fixed-width little-endian decoding.
#ifndef STRINGS_REPORT_CODING_H_
#define STRINGS_REPORT_CODING_H_

#include <cstdint>

namespace strings {

// REQUIRES: p points at 4 readable bytes.
inline uint32_t DecodeFixed32LE(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

}  // namespace strings

#endif  // STRINGS_REPORT_CODING_H_

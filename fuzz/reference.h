// Plain references for the fuzz targets: the string-block scan done one byte
// at a time, straight from the block layout, sharing no code with the scanner.
#ifndef STRINGS_FUZZ_REFERENCE_H_
#define STRINGS_FUZZ_REFERENCE_H_

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "report/scanner.h"
#include "report/test_blocks.h"

namespace strings::fuzz {

// One thing a scan hands out: a name, a block's end, or the failure that
// stops the scan (always last).
struct ScanEvent {
  enum Kind { kName, kBlockEnd, kFailure } kind;
  std::string name;        // kName
  int64_t nameOffset;      // kName: the file offset of the name's first byte
  int32_t regionOffset;    // kBlockEnd
  std::string lengthText;  // kBlockEnd
  int32_t length;          // kBlockEnd

  bool operator==(const ScanEvent&) const = default;
};

inline ScanEvent NameEvent(std::string_view name, int64_t offset) {
  return {ScanEvent::kName, std::string(name), offset, 0, {}, 0};
}
inline ScanEvent BlockEndEvent(int32_t regionOffset, std::string_view text, int32_t length) {
  return {ScanEvent::kBlockEnd, {}, 0, regionOffset, std::string(text), length};
}
inline ScanEvent FailureEvent() { return {ScanEvent::kFailure, {}, 0, 0, {}, 0}; }

// REQUIRES: bytes.size() <= INT32_MAX. An empty buffer scans to nothing.
// A block whose region (L - 1 bytes, cut at the end) would take the region
// bytes read by all blocks past maxRegionBytesRead fails before its names.
inline std::vector<ScanEvent> ReferenceScan(std::string_view bytes, int64_t maxRegionBytesRead) {
  const auto n = static_cast<int64_t>(bytes.size());
  const auto at = [&](int64_t i) { return static_cast<unsigned char>(bytes[i]); };
  std::vector<ScanEvent> events;
  std::string accumulator;
  int64_t accumulatorStart = 0;
  int64_t p = 0;
  while (p <= n - 6) {
    if (at(p) != 'N' || at(p + 1) != 'R' || at(p + 2) != 'T' || at(p + 3) != 'S') {
      ++p;
      continue;
    }
    if (p + 11 >= n) {
      events.push_back(FailureEvent());
      return events;
    }
    char text[9];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X", at(p + 11), at(p + 10), at(p + 9),
                  at(p + 8));
    const uint32_t bits = uint32_t{at(p + 8)} | uint32_t{at(p + 9)} << 8 |
                          uint32_t{at(p + 10)} << 16 | uint32_t{at(p + 11)} << 24;
    const int64_t length = bits >= 0x80000000u ? int64_t{bits} - 0x100000000 : int64_t{bits};
    maxRegionBytesRead -= std::clamp<int64_t>(length - 1, 0, n - (p + 12));
    if (maxRegionBytesRead < 0) {
      events.push_back(FailureEvent());
      return events;
    }
    for (int64_t k = 1; k <= length - 1; ++k) {
      const int64_t offset = p + 11 + k;
      if (offset >= n) {
        events.push_back(FailureEvent());
        return events;
      }
      const unsigned char b = at(offset);
      if (accumulator.empty()) accumulatorStart = offset;
      accumulator.push_back(static_cast<char>(b));
      if (b == 0) {
        accumulator.pop_back();
        events.push_back(NameEvent(accumulator, accumulatorStart));
        accumulator.clear();
      }
    }
    events.push_back(
        BlockEndEvent(static_cast<int32_t>(p + 12), text, static_cast<int32_t>(length)));
    p += 12;
  }
  return events;
}

// With the bound a run uses.
inline std::vector<ScanEvent> ReferenceScan(std::string_view bytes) {
  const auto n = static_cast<int64_t>(bytes.size());
  return ReferenceScan(bytes, kRegionReadPerFileByte * n + kRegionReadAllowance);
}

inline std::string Describe(const ScanEvent& event) {
  switch (event.kind) {
    case ScanEvent::kName:
      return "name(" + strings::testing::Escape(event.name) + "@" +
             std::to_string(event.nameOffset) + ")";
    case ScanEvent::kBlockEnd:
      return "block(" + std::to_string(event.regionOffset) + "," + event.lengthText + "," +
             std::to_string(event.length) + ")";
    case ScanEvent::kFailure:
      return "failure";
  }
  return "?";
}

}  // namespace strings::fuzz

#endif  // STRINGS_FUZZ_REFERENCE_H_

// Differential fuzz target: the scanner against the byte-by-byte reference.
// Any difference in the names, the block summaries or the point of failure
// aborts with both sequences printed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "fuzz/reference.h"
#include "report/errors.h"
#include "report/scanner.h"

namespace {

using strings::fuzz::ScanEvent;

// pieceSize 0 scans the buffer at once; otherwise it reaches the scanner in
// pieces of that many bytes, as a file does while it is read.
std::vector<ScanEvent> CoreScan(std::string_view bytes, size_t pieceSize) {
  std::vector<ScanEvent> events;
  const auto onName = [&](std::string_view name) {
    events.push_back(strings::fuzz::NameEvent(name));
  };
  const auto onBlockEnd = [&](int32_t regionOffset, std::string_view lengthText, int32_t length) {
    events.push_back(strings::fuzz::BlockEndEvent(regionOffset, lengthText, length));
  };
  try {
    if (pieceSize == 0) {
      strings::ScanStringBlocks(bytes, onName, onBlockEnd);
    } else {
      strings::StringBlockScanner scanner(bytes, onName, onBlockEnd);
      for (size_t available = 0; available < bytes.size();) {
        available = std::min(bytes.size(), available + pieceSize);
        scanner.Advance(static_cast<int64_t>(available));
      }
    }
  } catch (const strings::RunFailure&) {
    events.push_back(strings::fuzz::FailureEvent());
  }
  return events;
}

void PrintEvents(const char* who, const std::vector<ScanEvent>& events) {
  std::fprintf(stderr, "%s (%zu events):\n", who, events.size());
  for (const ScanEvent& event : events) {
    std::fprintf(stderr, "  %s\n", strings::fuzz::Describe(event).c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The scanner is never handed an empty buffer: an empty file fails before.
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<ScanEvent> expected = strings::fuzz::ReferenceScan(bytes);
  // The piece size comes from the input's first byte, so that the fuzzer
  // steers where pieces end as well as what they hold.
  for (size_t pieceSize : {size_t{0}, size_t{1} + data[0] % 29}) {
    const std::vector<ScanEvent> actual = CoreScan(bytes, pieceSize);
    if (actual != expected) {
      std::fprintf(stderr, "scanner differs from the reference on %zu bytes, pieces of %zu\n", size,
                   pieceSize);
      PrintEvents("reference", expected);
      PrintEvents("scanner", actual);
      std::abort();
    }
  }
  return 0;
}

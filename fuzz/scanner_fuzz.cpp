// Differential fuzz target: the scanner against the byte-by-byte reference.
// Any difference in the names, the block summaries or the point of failure
// aborts with both sequences printed.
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

std::vector<ScanEvent> CoreScan(std::string_view bytes) {
  std::vector<ScanEvent> events;
  try {
    strings::ScanStringBlocks(
        bytes, [&](std::string_view name) { events.push_back(strings::fuzz::NameEvent(name)); },
        [&](int32_t regionOffset, std::string_view lengthText, int32_t length) {
          events.push_back(strings::fuzz::BlockEndEvent(regionOffset, lengthText, length));
        });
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
  const std::vector<ScanEvent> actual = CoreScan(bytes);
  if (actual != expected) {
    std::fprintf(stderr, "scanner differs from the reference on %zu bytes\n", size);
    PrintEvents("reference", expected);
    PrintEvents("scanner", actual);
    std::abort();
  }
  return 0;
}

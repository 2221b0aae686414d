// Differential fuzz target: the scanner against the byte-by-byte reference.
// Any difference in the names, the block summaries or the point of failure
// aborts with both sequences printed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "fuzz/reference.h"
#include "report/errors.h"
#include "report/scanner.h"

namespace {

using strings::fuzz::ScanEvent;

// No pieces: the buffer at once, as ScanStringBlocks hands it over. Otherwise the buffer reaches
// the scanner in pieces whose sizes go round pieceSizes, each starting where the scanner asks, as a
// file read through a small buffer. Each piece is a fresh copy, freed after the call, so that a
// scanner that kept one reads freed memory.
// The scanner cuts names longer than maxNameSize and fails a block that
// would take the region bytes read past maxRegionBytesRead.
std::vector<ScanEvent> CoreScan(std::string_view bytes, const std::vector<size_t>& pieceSizes,
                                size_t maxNameSize, int64_t maxRegionBytesRead) {
  std::vector<ScanEvent> events;
  const strings::StringBlockScanner* current = nullptr;
  const auto onName = [&](std::string_view name) {
    events.push_back(strings::fuzz::NameEvent(name, current->nameOffset()));
  };
  const auto onBlockEnd = [&](int32_t regionOffset, std::string_view lengthText, int32_t length) {
    events.push_back(strings::fuzz::BlockEndEvent(regionOffset, lengthText, length));
  };
  try {
    const auto size = static_cast<int64_t>(bytes.size());
    strings::StringBlockScanner scanner(size, onName, onBlockEnd, maxNameSize, maxRegionBytesRead);
    current = &scanner;
    if (pieceSizes.empty()) {
      scanner.Feed(bytes);
      scanner.Finish();
    } else {
      size_t feeds = 0;
      while (scanner.next() < size) {
        const auto at = static_cast<size_t>(scanner.next());
        const size_t count = std::min(pieceSizes[feeds % pieceSizes.size()], bytes.size() - at);
        // Every block makes at most one step back over at most the whole buffer.
        if (++feeds > (bytes.size() + 1) * (bytes.size() + 1)) {
          std::fprintf(stderr, "the scanner keeps asking for the same bytes\n");
          std::abort();
        }
        const std::unique_ptr<char[]> piece(new char[count]);
        std::memcpy(piece.get(), bytes.data() + at, count);
        scanner.Feed(std::string_view(piece.get(), count));
      }
      scanner.Finish();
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

// The events with every name longer than maxNameSize cut to its first
// maxNameSize + 1 bytes, as a scanner with that limit hands it out.
std::vector<ScanEvent> CutNames(std::vector<ScanEvent> events, size_t maxNameSize) {
  for (ScanEvent& event : events) {
    if (event.kind == ScanEvent::kName && event.name.size() > maxNameSize) {
      event.name.resize(maxNameSize + 1);
    }
  }
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The scanner is never handed an empty buffer: an empty file fails before.
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<ScanEvent> expected = strings::fuzz::ReferenceScan(bytes);
  // Piece sizes come from the input's first bytes, so that the fuzzer steers
  // where pieces end as well as what they hold: one size throughout, then
  // sizes that vary from piece to piece. Sizes below 12 split headers; names
  // and regions outgrow them.
  const size_t first = 1 + data[0] % 29;
  const std::vector<size_t> splits[] = {
      {}, {first}, {first, size_t{1} + data[size / 2] % 13, size_t{1} + data[size - 1] % 7}};
  // Without a limit, and with one small enough that names outgrow it: once
  // a name is past the limit the scanner keeps only that it goes on, within
  // a piece, across pieces and across blocks.
  const size_t cutAt = data[size / 3] % 40;
  // With the bound a run uses, which inputs this small never reach, and with
  // one of up to 8 times the input's size, which nested blocks reach.
  const int64_t smallBound = int64_t{data[size / 4]} * static_cast<int64_t>(size) / 32;
  const std::vector<ScanEvent> expectedSmall = strings::fuzz::ReferenceScan(bytes, smallBound);
  for (const std::vector<size_t>& pieceSizes : splits) {
    for (const size_t maxNameSize : {strings::kNoNameLimit, cutAt}) {
      for (const int64_t bound : {strings::kRegionReadOfFileSize, smallBound}) {
        const std::vector<ScanEvent>& uncut =
            bound == strings::kRegionReadOfFileSize ? expected : expectedSmall;
        const std::vector<ScanEvent> want =
            maxNameSize == strings::kNoNameLimit ? uncut : CutNames(uncut, maxNameSize);
        const std::vector<ScanEvent> actual = CoreScan(bytes, pieceSizes, maxNameSize, bound);
        if (actual != want) {
          std::fprintf(stderr, "scanner differs from the reference on %zu bytes, pieces of", size);
          for (size_t pieceSize : pieceSizes) std::fprintf(stderr, " %zu", pieceSize);
          if (maxNameSize != strings::kNoNameLimit) {
            std::fprintf(stderr, ", names cut past %zu bytes", maxNameSize);
          }
          if (bound != strings::kRegionReadOfFileSize) {
            std::fprintf(stderr, ", region bytes read at most %lld", static_cast<long long>(bound));
          }
          std::fprintf(stderr, "\n");
          PrintEvents("reference", want);
          PrintEvents("scanner", actual);
          std::abort();
        }
      }
    }
  }
  return 0;
}

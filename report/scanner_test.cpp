#include "report/scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "fuzz/reference.h"
#include "report/errors.h"
#include "report/test_folder.h"

namespace strings {
namespace {

using namespace std::literals;
using testing::Block;
using testing::Escape;
using testing::Names;

// The ways a buffer reaches the scanner: all at once, or in pieces of this
// many bytes (0 for all at once).
constexpr size_t kPieceSizes[] = {0, 1, 2, 3, 5, 11, 12, 13, 64, 4096};

// Feeds buffer to scanner in pieces of pieceSize bytes, each starting where
// the scanner asks, as a file read through a small buffer. Each piece is a
// copy that is wiped and freed after the call: a scanner that kept a piece
// would read other bytes (or, under AddressSanitizer, freed memory).
// Returns how often the scanner asked for bytes again.
int FeedInPieces(StringBlockScanner& scanner, std::string_view buffer, size_t pieceSize,
                 int64_t* bytesFed = nullptr) {
  const auto size = static_cast<int64_t>(buffer.size());
  int rereads = 0;
  int64_t end = 0;  // where the last piece ended
  while (scanner.next() < size) {
    const int64_t at = scanner.next();
    if (at < end) ++rereads;
    // Each block makes at most one step back, and never more than the buffer is long.
    if (rereads > size) throw std::logic_error("the scanner keeps asking for the same bytes");
    const size_t count = std::min(pieceSize, buffer.size() - static_cast<size_t>(at));
    auto piece = std::make_unique<char[]>(count);
    std::memcpy(piece.get(), buffer.data() + at, count);
    scanner.Feed(std::string_view(piece.get(), count));
    if (bytesFed != nullptr) *bytesFed += static_cast<int64_t>(count);
    std::memset(piece.get(), 'N', count);
    end = at + static_cast<int64_t>(count);
  }
  scanner.Finish();
  return rereads;
}

// Everything the scanner hands out, as one string: n(name) per name (with
// offsets, n(name@offset)), b(offset,text,length) per block, and "!" for a
// failure. Names longer than maxNameSize are cut by the scanner.
std::string Scan(std::string_view buffer, size_t pieceSize = 0, bool offsets = false,
                 size_t maxNameSize = kNoNameLimit) {
  std::string events;
  const StringBlockScanner* current = nullptr;
  const auto onName = [&](std::string_view name) {
    events += "n(" + Escape(name);
    if (offsets) events += "@" + std::to_string(current->nameOffset());
    events += ")";
  };
  const auto onBlockEnd = [&](int32_t offset, std::string_view text, int32_t length) {
    events += "b(" + std::to_string(offset) + "," + std::string(text) + "," +
              std::to_string(length) + ")";
  };
  try {
    if (pieceSize == 0 && !offsets && maxNameSize == kNoNameLimit) {
      ScanStringBlocks(buffer, onName, onBlockEnd);
    } else {
      StringBlockScanner scanner(static_cast<int64_t>(buffer.size()), onName, onBlockEnd,
                                 maxNameSize);
      current = &scanner;
      FeedInPieces(scanner, buffer, pieceSize == 0 ? buffer.size() : pieceSize);
    }
  } catch (const RunFailure&) {
    events += "!";
  }
  return events;
}

// The byte-by-byte reference's events in Scan's notation, with names longer
// than maxNameSize cut to their first maxNameSize + 1 bytes.
std::string ReferenceEvents(std::string_view buffer, bool offsets = false,
                            size_t maxNameSize = kNoNameLimit) {
  std::string events;
  for (const fuzz::ScanEvent& e : fuzz::ReferenceScan(buffer)) {
    switch (e.kind) {
      case fuzz::ScanEvent::kName:
        events += "n(" + Escape(std::string_view(e.name).substr(
                             0, maxNameSize == kNoNameLimit ? maxNameSize : maxNameSize + 1));
        if (offsets) events += "@" + std::to_string(e.nameOffset);
        events += ")";
        break;
      case fuzz::ScanEvent::kBlockEnd:
        events += "b(" + std::to_string(e.regionOffset) + "," + e.lengthText + "," +
                  std::to_string(e.length) + ")";
        break;
      case fuzz::ScanEvent::kFailure:
        events += "!";
        break;
    }
  }
  return events;
}

struct ScanCase {
  const char* what;
  std::string buffer;
  std::string events;
};

std::string Bytes(std::string_view s) { return std::string(s); }

TEST(ScanStringBlocksTest, Cases) {
  const std::string letters259(259, 'a');
  const ScanCase cases[] = {
      {"no tag", "hello, world", ""},
      {"fewer than 6 bytes hold no block", Bytes(std::string_view("NRTS\0", 5)), ""},
      {"tag within the last five bytes is not looked at", "01234NRTS5", ""},
      {"tag at n - 6 is looked at; its length field does not fit", "0123NRTS56", "!"},
      {"length field one byte short", Bytes(std::string_view("NRTS\0\0\0\0\1\0\0", 11)), "!"},
      {"one name", Block(Names({"abc"})), "n(abc)b(12,00000005,5)"},
      {"L of 0 hands out nothing", Block(Names({"abc"}), 0), "b(12,00000000,0)"},
      {"L of 1 hands out nothing", Block(Names({"abc"}), 1), "b(12,00000001,1)"},
      {"negative L", Block(Names({"abc"}), -1), "b(12,FFFFFFFF,-1)"},
      {"most negative L", Block(Names({"abc"}), INT32_MIN), "b(12,80000000,-2147483648)"},
      {"length bytes below 0x10 keep their leading zero",
       std::string(100, '.') + Block(letters259 + '\0'),
       "n(" + letters259 + ")b(112,00000105,261)"},
      {"L - 1 bytes are read, not L", Block(Names({"ab", "cd"}), 4) + Block(Names({""})),
       "n(ab)b(12,00000004,4)n()b(30,00000002,2)"},
      {"two NULs in a row give an empty name", Block(Names({"a", "", "b"})),
       "n(a)n()n(b)b(12,00000006,6)"},
      {"unended string starts the next block's first name", Block("ab\0cd"sv) + Block("ef\0"sv),
       "n(ab)b(12,00000006,6)n(cdef)b(29,00000004,4)"},
      {"unended string is dropped at the end of the file", Block("ab\0cd"sv) + "......",
       "n(ab)b(12,00000006,6)"},
      {"region past the end keeps the names before it", Block(Names({"ab", "cd", "e"}), 100),
       "n(ab)n(cd)n(e)!"},
      {"huge L does not overflow", Block(Names({"ab"}), INT32_MAX), "n(ab)!"},
      {"region ends exactly at the end of the file", Block("ab\0cd"sv), "n(ab)b(12,00000006,6)"},
      {"a name longer than a piece goes on into the next block",
       Block("x\0"s + std::string(40, 'y')) + Block(std::string(30, 'z') + '\0'),
       "n(x)b(12,0000002B,43)n(" + std::string(40, 'y') + std::string(30, 'z') +
           ")b(66,00000020,32)"},
      {"two blocks each have their own length",
       Block(Names({"x"}), 3) + "...." + Block(Names({"yy", "z"}), 6),
       "n(x)b(12,00000003,3)n(yy)n(z)b(30,00000006,6)"},
      {"a tag inside a region starts a block too", Block(Names({"x"}) + Block(Names({"y"}))),
       "n(x)n(NRTS\\xEE\\xEE\\xEE\\xEE\\x03)n()n()n(y)b(12,00000011,17)n(y)b(26,00000003,3)"},
      {"a false start just before a tag", ".NNRT" + Block(Names({"q"})), "n(q)b(17,00000003,3)"},
      {"names are bytes", Block(Names({"\xE4\xFF\x7F"})), "n(\\xE4\\xFF\\x7F)b(12,00000005,5)"},
      {"the next tag is looked for at p + 12, inside the region", Block("NRTS....\x01\0\0\0"sv, 13),
       "n(NRTS....\\x01)n()n()b(12,0000000D,13)b(24,00000001,1)"},
  };
  for (const ScanCase& c : cases) {
    for (size_t pieceSize : kPieceSizes) {
      EXPECT_EQ(Scan(c.buffer, pieceSize), c.events) << c.what << ", pieces of " << pieceSize;
    }
  }
}

TEST(ScanStringBlocksTest, FindsATagAtEveryOffsetAmongDecoys) {
  // The tag search works on windows of many offsets at a time: a tag must be
  // found at any offset, also at window edges and in the last bytes, and
  // decoys that share its first bytes must not start a block.
  const std::string block = Block(Names({"a"}));
  for (size_t size = block.size(); size <= 200; ++size) {
    for (size_t at = 0; at + block.size() <= size; ++at) {
      std::string buffer;
      while (buffer.size() < size) buffer += "NRT.NNR";
      buffer.resize(size);
      buffer.replace(at, block.size(), block);
      for (size_t pieceSize : {0, 7}) {
        ASSERT_EQ(Scan(buffer, pieceSize), "n(a)b(" + std::to_string(at + 12) + ",00000003,3)")
            << "size " << size << ", tag at " << at << ", pieces of " << pieceSize;
      }
    }
  }
}

TEST(ScanStringBlocksTest, NameOffsetsAreWhereTheirFirstByteStands) {
  // A name begun in one block's region and ended in the next one's is at
  // its first byte; an empty name is at its 0x00.
  const std::string buffer = "..." + Block("ab\0\0cd"sv) + Block("ef\0"sv);
  for (size_t pieceSize : kPieceSizes) {
    EXPECT_EQ(Scan(buffer, pieceSize, true),
              "n(ab@15)n(@18)b(15,00000007,7)n(cdef@19)b(33,00000004,4)")
        << "pieces of " << pieceSize;
  }
}

// Two blocks on each side of a piece boundary, for every piece size and
// every shift of the blocks: headers straddle boundaries at each of their
// bytes, regions end before, at and after a boundary, names outgrow pieces,
// and a tag inside a region makes the scanner read bytes again. Every prefix
// is scanned too, so the file ends inside headers and regions.
TEST(ScanStringBlocksTest, PiecesAnywhereGiveTheReferenceCalls) {
  const std::string blocks = Block(Names({"ab", std::string(20, 'n'), ""})) + "NR" +
                             Block("carried\0NRTS....\x07\0\0\0tag\0in"sv) + ".NRTS" +
                             Block(Names({"c"})) + Block(Names({"tail"}), 9);
  for (size_t shift = 0; shift <= 13; ++shift) {
    const std::string buffer = std::string(shift, '.') + blocks;
    for (size_t size = 1; size <= buffer.size(); ++size) {
      const std::string_view prefix(buffer.data(), size);
      const std::string want = ReferenceEvents(prefix, true);
      ASSERT_EQ(Scan(prefix, 0, true), want) << "shift " << shift << ", size " << size;
      for (size_t pieceSize = 1; pieceSize <= 30; ++pieceSize) {
        ASSERT_EQ(Scan(prefix, pieceSize, true), want)
            << "shift " << shift << ", size " << size << ", pieces of " << pieceSize;
      }
    }
  }
}

// Block headers back to back, each with the length field length, then fill.
// Each region takes in the headers after it; with a length field free of
// 0x00 bytes (0x01010101 at least) and a fill without 0x00, one name takes in
// the same bytes once per block.
std::string NestedBlocks(int count, int32_t length, std::string_view fill) {
  std::string buffer;
  for (int i = 0; i < count; ++i) buffer += Block("", length);
  return buffer + std::string(fill);
}

// Names longer than the limit are handed out cut to limit + 1 bytes, at the
// offset of their first byte, whether they end in one piece, across pieces or
// across blocks; names up to the limit are whole.
TEST(ScanStringBlocksTest, NamesPastTheLimitAreCutToOneByteMore) {
  const struct {
    const char* what;
    std::string buffer;
    size_t maxNameSize;
    std::string events;
  } cases[] = {
      {"at, one past and far past the limit", Block(Names({"abc", "abcd", "abcdefgh", ""})), 3,
       "n(abc@12)n(abcd@16)n(abcd@21)n(@30)b(12,00000014,20)"},
      {"a limit of 0 keeps one byte", Block(Names({"", "a", "ab"})), 0,
       "n(@12)n(a@13)n(a@15)b(12,00000007,7)"},
      {"cut across blocks", Block("x\0abcdef"sv) + Block("ghi\0z\0"sv), 4,
       "n(x@12)b(12,00000009,9)n(abcde@14)n(z@36)b(32,00000007,7)"},
      {"a name past the limit that never ends is dropped", Block("ab\0cdefgh"sv), 2,
       "n(ab@12)b(12,0000000A,10)"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(ReferenceEvents(c.buffer, true, c.maxNameSize), c.events) << c.what;
    for (size_t pieceSize : kPieceSizes) {
      EXPECT_EQ(Scan(c.buffer, pieceSize, true, c.maxNameSize), c.events)
          << c.what << ", pieces of " << pieceSize;
    }
  }
}

// Three nested regions of 16 MiB without 0x00 but the file's last byte: the
// name runs through all three, 48 MiB in all, and is handed out cut.
TEST(ScanStringBlocksTest, NestedRegionsWithoutNulGiveOneCutName) {
  constexpr int32_t kLength = 0x01010101;
  const std::string buffer = NestedBlocks(3, kLength, std::string(kLength - 2, 'x') + '\0');
  const std::string want =
      "b(12,01010101,16843009)b(24,01010101,16843009)n(NRTS\\xEE\\xEE@12)b(36,01010101,16843009)";
  for (const size_t pieceSize : {size_t{0}, size_t{4096}, size_t{256} << 10}) {
    EXPECT_EQ(Scan(buffer, pieceSize, true, 5), want) << "pieces of " << pieceSize;
  }
}

// Nested regions that run to the end of the file over bytes without 0x00:
// once a name is kept in full, bytes already read are not read again, so
// the scanner reads about the file once, not once per block. (16 blocks
// stay within the region bytes a file of this size may have read.)
TEST(ScanStringBlocksTest, NestedRegionsOfKnownBytesAreNotReadAgain) {
  constexpr int kBlocks = 16;
  constexpr int kFill = 64 << 10;
  const int32_t length = kFill + (kBlocks - 1) * 12 + 1;  // the first region reaches the end
  std::string buffer;
  for (int i = 0; i < kBlocks; ++i) buffer += Block("", length - 12 * i);
  buffer += std::string(kFill, 'x');
  std::string events;
  const auto onName = [&](std::string_view name) { events += "n(" + Escape(name) + ")"; };
  const auto onBlockEnd = [&](int32_t offset, std::string_view text, int32_t length) {
    events += "b(" + std::to_string(offset) + "," + std::string(text) + "," +
              std::to_string(length) + ")";
  };
  const std::string want = ReferenceEvents(buffer, false, 5);
  ASSERT_EQ(want.find('!'), std::string::npos);
  for (const size_t pieceSize : {size_t{4096}, size_t{256} << 10}) {
    events.clear();
    StringBlockScanner scanner(static_cast<int64_t>(buffer.size()), onName, onBlockEnd, 5);
    int64_t fed = 0;
    FeedInPieces(scanner, buffer, pieceSize, &fed);
    EXPECT_EQ(events, want) << "pieces of " << pieceSize;
    EXPECT_LT(fed, 4 * static_cast<int64_t>(buffer.size()) + 4 * static_cast<int64_t>(pieceSize))
        << "pieces of " << pieceSize;
  }
}

// Every limit from 0 to past the longest name, over names that end in their
// own block, run on into the next one, and take in nested regions again and
// again: the scanner gives the reference's names cut to limit + 1.
TEST(ScanStringBlocksTest, AnyLimitAndPiecesGiveTheReferenceCut) {
  const std::string buffers[] = {
      Block(Names({"ab", std::string(20, 'n'), ""})) +
          Block("carried\0NRTS....\x07\0\0\0tag\0in"sv) + Block(Names({"c", "a/b/c/d/e/f"})) +
          Block("tail"sv) + Block("end\0"sv),
      // Regions that overlap: their names end at the 0x00 bytes of the length fields.
      NestedBlocks(6, 30, std::string(24, 'a') + '\0' + std::string(40, 'b') + '\0'),
      NestedBlocks(4, 50, "a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/") + "\0",
  };
  for (size_t b = 0; b < std::size(buffers); ++b) {
    const std::string& buffer = buffers[b];
    for (size_t maxNameSize = 0; maxNameSize <= 80; ++maxNameSize) {
      const std::string want = ReferenceEvents(buffer, true, maxNameSize);
      ASSERT_EQ(Scan(buffer, 0, true, maxNameSize), want)
          << "buffer " << b << ", limit " << maxNameSize;
      for (size_t pieceSize = 1; pieceSize <= 30; ++pieceSize) {
        ASSERT_EQ(Scan(buffer, pieceSize, true, maxNameSize), want)
            << "buffer " << b << ", limit " << maxNameSize << ", pieces of " << pieceSize;
      }
    }
  }
}

// Blocks back to back whose regions run to the end of a file of 16 KiB, but
// the last one's, which is cut so that the regions of all of them come to
// MaxRegionBytesRead of the file's size plus excess; then fill bytes to the
// end, every nulEvery-th of them 0x00 (none when 0). *blocks is set to the
// number of blocks.
std::string NestedToTheBound(int64_t excess, char fill, size_t nulEvery, int* blocks) {
  constexpr int64_t kSize = 16 << 10;
  const int64_t target = MaxRegionBytesRead(kSize) + excess;
  std::string buffer;
  *blocks = 0;
  for (int64_t total = 0; total < target; ++*blocks) {
    const int64_t toTheEnd = kSize - static_cast<int64_t>(buffer.size()) - kRegionOffset;
    const int64_t region = std::min(toTheEnd, target - total);
    buffer += Block("", static_cast<int32_t>(region + 1));
    total += region;
  }
  for (size_t i = 1; buffer.size() < kSize; ++i) {
    buffer += nulEvery != 0 && i % nulEvery == 0 ? '\0' : fill;
  }
  return buffer;
}

// Nested blocks that read one byte less than the bound, just the bound, and
// one byte more: only the last block of the third fails the file, before any
// of its names, in pieces of any size and held at once, whether the scanner
// reads the bytes again or skips bytes it knows.
TEST(ScanStringBlocksTest, NestedBlocksReadAtMostTheBound) {
  const struct {
    const char* what;
    char fill;
    size_t nulEvery;
    size_t maxNameSize;
  } fills[] = {
      {"names read again", 'a', 50, kNoNameLimit},
      {"cut names over bytes without 0x00, skipped", 'x', 0, 5},
  };
  for (const auto& f : fills) {
    for (const int64_t excess : {-1, 0, 1}) {
      int blocks = 0;
      const std::string buffer = NestedToTheBound(excess, f.fill, f.nulEvery, &blocks);
      ASSERT_GT(blocks, 60) << "the blocks nest deep enough to reach the bound";
      int blockEnds = 0;
      int namesAfter = 0;  // names handed out after the last block's end
      bool failed = false;
      try {
        ScanStringBlocks(
            buffer, [&](std::string_view) { ++namesAfter; },
            [&](int32_t, std::string_view, int32_t) {
              ++blockEnds;
              namesAfter = 0;
            });
      } catch (const RunFailure& e) {
        failed = true;
        EXPECT_EQ(e.what(), "nested string blocks read too much at offset " +
                                std::to_string(12 * (blocks - 1)));
      }
      EXPECT_EQ(failed, excess > 0) << f.what << ", excess " << excess;
      EXPECT_EQ(blockEnds, excess > 0 ? blocks - 1 : blocks) << f.what << ", excess " << excess;
      EXPECT_TRUE(!failed || namesAfter == 0) << f.what << ": names of the failed block";

      const std::string want = ReferenceEvents(buffer, true, f.maxNameSize);
      for (size_t pieceSize : kPieceSizes) {
        ASSERT_EQ(Scan(buffer, pieceSize, true, f.maxNameSize), want)
            << f.what << ", excess " << excess << ", pieces of " << pieceSize;
      }
    }
  }
}

// A region that ends exactly where a piece ends, with the next tag at the
// next piece's start, and a region that crosses a boundary with a tag in it:
// only the latter has the scanner read bytes again.
TEST(ScanStringBlocksTest, ReadsAgainOnlyWhenTheSearchGoesBackPastAPiece) {
  const std::string first = Block(Names({"ab"}));  // 15 bytes: its region ends at 15
  const std::string buffer = first + Block(Names({"cd"}));
  std::string events;
  const auto onName = [&](std::string_view name) { events += std::string(name) + ";"; };
  const auto onBlockEnd = [&](int32_t offset, std::string_view, int32_t) {
    events += std::to_string(offset) + ";";
  };
  StringBlockScanner aligned(static_cast<int64_t>(buffer.size()), onName, onBlockEnd);
  EXPECT_EQ(FeedInPieces(aligned, buffer, first.size()), 0);
  EXPECT_EQ(events, "ab;12;cd;27;");

  events.clear();
  const std::string nested = Block("xy\0NRTS....\x03\0\0\0z\0"sv);
  StringBlockScanner crossing(static_cast<int64_t>(nested.size()), onName, onBlockEnd);
  EXPECT_EQ(FeedInPieces(crossing, nested, 16), 1);
  EXPECT_EQ(events, "xy;NRTS....\x03;;;z;12;z;27;");
}

}  // namespace
}  // namespace strings

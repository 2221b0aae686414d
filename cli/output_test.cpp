#include "cli/output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

namespace strings {
namespace {

// What was written to a temporary file.
std::string Contents(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char chunk[4096];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, got);
  return text;
}

std::string SlotText(size_t slot) { return std::string(40, static_cast<char>('a' + slot)); }

// Slots added between others, as the parts of a tree add theirs: each part
// holds a range of numbers closed by an end slot, so a slot added later
// with a smaller number still prints before the slots of greater numbers,
// and ahead of an end slot that was the first to print.
TEST(OrderedOutputTest, SlotsAddedBetweenOthersPrintInNumberOrder) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ASSERT_NE(err, nullptr);
  OrderedOutput output(0, out, err, nullptr);
  // Two parts: 100..199 ending in 199, 200..299 ending in 299.
  output.AddSlotAt(199, false);
  output.AddSlotAt(299, false);
  output.AddSlotAt(200);
  output.Write(200, Stream::kOut, "second part\n");
  output.Finish(200);
  output.AddSlotAt(100);  // before the end slot that was first
  output.Write(100, Stream::kOut, "first part, ");
  output.AddSlotAt(101);
  output.Write(101, Stream::kOut, "then its next folder\n");
  output.Finish(101);
  EXPECT_EQ(Contents(out), "first part, ");
  output.Finish(100);
  output.Finish(199);
  EXPECT_EQ(Contents(out), "first part, then its next folder\nsecond part\n");
  // After every slot there was, also past those that were added between.
  const size_t closing = output.AddSlot(false);
  EXPECT_GT(closing, 299u);
  output.Write(closing, Stream::kOut, "closing\n");
  EXPECT_EQ(Contents(out), "first part, then its next folder\nsecond part\n");
  output.Finish(299);
  EXPECT_EQ(Contents(out), "first part, then its next folder\nsecond part\nclosing\n");
  output.Finish(closing);
  std::fclose(out);
  std::fclose(err);
}

// Behind a first slot that does not finish, later slots that finish keep
// their text only up to the bound for all of them; then their writer waits
// for its turn, and everything prints in slot order.
TEST(OrderedOutputTest, TextHeldBehindASlowSlotStaysWithinTheBound) {
  constexpr size_t kSlots = 12;
  constexpr size_t kMaxHeld = 130;  // three slots of 40 bytes
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ASSERT_NE(err, nullptr);
  OrderedOutput output(kSlots, out, err, nullptr, kMaxHeld);

  output.Write(0, Stream::kOut, SlotText(0));  // the head prints at once
  std::atomic<bool> done = false;
  std::atomic<size_t> mostHeld = 0;
  std::jthread writer([&] {
    for (size_t slot = 1; slot < kSlots; ++slot) {
      output.Write(slot, slot % 2 == 0 ? Stream::kErr : Stream::kOut, SlotText(slot));
      output.Finish(slot);
      mostHeld = std::max(mostHeld.load(), output.held());
    }
    done = true;
  });
  // The writer keeps three slots, then waits: with the bound kept, it cannot
  // finish while slot 0 is open.
  while (output.held() < 3 * 40 && !done) std::this_thread::yield();
  EXPECT_FALSE(done) << "the writer kept every slot's text";
  EXPECT_EQ(output.held(), 3 * 40u);
  EXPECT_EQ(Contents(out), SlotText(0));

  output.Write(0, Stream::kOut, "end of 0\n");
  output.Finish(0);
  writer.join();
  EXPECT_LE(mostHeld.load(), kMaxHeld);
  EXPECT_EQ(output.held(), 0u);
  std::string expectedOut = SlotText(0) + "end of 0\n";
  std::string expectedErr;
  for (size_t slot = 1; slot < kSlots; ++slot) {
    (slot % 2 == 0 ? expectedErr : expectedOut) += SlotText(slot);
  }
  EXPECT_EQ(Contents(out), expectedOut);
  EXPECT_EQ(Contents(err), expectedErr);
  std::fclose(out);
  std::fclose(err);
}

// Standard error, a file here, is written in pieces: its text comes out
// before standard output's next text, at FlushOut, and when the output goes
// away without one (a run that ends early loses none of it).
TEST(OrderedOutputTest, StandardErrorThatIsAFileKeepsItsTextUntilItMustGo) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ASSERT_NE(err, nullptr);
  {
    OrderedOutput output(2, out, err, nullptr);
    output.Write(0, Stream::kErr, "first\n");
    EXPECT_EQ(Contents(err), "") << "written at once";
    output.Write(0, Stream::kOut, "finding\n");
    EXPECT_EQ(Contents(err), "first\n");
    output.Write(0, Stream::kErr, "second\n");
    EXPECT_EQ(output.FlushOut(), 0);
    EXPECT_EQ(Contents(err), "first\nsecond\n");
    output.Write(0, Stream::kErr, "last\n");
  }
  EXPECT_EQ(Contents(err), "first\nsecond\nlast\n");
  EXPECT_EQ(Contents(out), "finding\n");
  std::fclose(out);
  std::fclose(err);
}

}  // namespace
}  // namespace strings

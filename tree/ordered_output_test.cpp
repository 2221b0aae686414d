#include "tree/ordered_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

namespace strings {
namespace {

// Keeps what the output hands it, by stream.
class RecordingSink final : public OutputSink {
 public:
  void Print(Stream stream, std::string_view text) override {
    (stream == Stream::kOut ? out_ : err_) += text;
  }
  // What stream got so far, read while nothing prints.
  std::string Text(OrderedOutput& output, Stream stream) {
    std::string text;
    output.Exclusive([&] { text = stream == Stream::kOut ? out_ : err_; });
    return text;
  }

 private:
  std::string out_;
  std::string err_;
};

std::string SlotText(size_t slot) { return std::string(40, static_cast<char>('a' + slot)); }

// Slots added between others, as the parts of a tree add theirs: each part
// holds a range of numbers closed by an end slot, so a slot added later
// with a smaller number still prints before the slots of greater numbers,
// and ahead of an end slot that was the first to print.
TEST(OrderedOutputTest, SlotsAddedBetweenOthersPrintInNumberOrder) {
  RecordingSink sink;
  OrderedOutput output(sink);
  const auto out = [&] { return sink.Text(output, Stream::kOut); };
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
  EXPECT_EQ(out(), "first part, ");
  output.Finish(100);
  output.Finish(199);
  EXPECT_EQ(out(), "first part, then its next folder\nsecond part\n");
  // After every slot there was, also past those that were added between.
  const size_t closing = output.AddSlot(false);
  EXPECT_GT(closing, 299u);
  output.Write(closing, Stream::kOut, "closing\n");
  EXPECT_EQ(out(), "first part, then its next folder\nsecond part\n");
  output.Finish(299);
  EXPECT_EQ(out(), "first part, then its next folder\nsecond part\nclosing\n");
  output.Finish(closing);
}

// Behind a first slot that does not finish, later slots that finish keep
// their text only up to the bound for all of them; then their writer waits
// for its turn, and everything prints in slot order.
TEST(OrderedOutputTest, TextHeldBehindASlowSlotStaysWithinTheBound) {
  constexpr size_t kSlots = 12;
  constexpr size_t kMaxHeld = 130;  // three slots of 40 bytes
  RecordingSink sink;
  OrderedOutput output(sink, kMaxHeld);
  for (size_t slot = 0; slot < kSlots; ++slot) output.AddSlot();
  const auto out = [&] { return sink.Text(output, Stream::kOut); };
  const auto err = [&] { return sink.Text(output, Stream::kErr); };

  output.Write(0, Stream::kOut, SlotText(0));  // the head prints at once
  std::atomic<bool> done = false;
  std::atomic<size_t> mostHeld = 0;
  std::jthread writer([&] {
    for (size_t slot = 1; slot < kSlots; ++slot) {
      output.Write(slot, slot % 2 == 0 ? Stream::kErr : Stream::kOut, SlotText(slot));
      output.Finish(slot);
      mostHeld = std::max(mostHeld.load(), output.HeldForTesting());
    }
    done = true;
  });
  // The writer keeps three slots, then waits: with the bound kept, it cannot
  // finish while slot 0 is open.
  while (output.HeldForTesting() < 3 * 40 && !done) std::this_thread::yield();
  EXPECT_FALSE(done) << "the writer kept every slot's text";
  EXPECT_EQ(output.HeldForTesting(), 3 * 40u);
  EXPECT_EQ(out(), SlotText(0));

  output.Write(0, Stream::kOut, "end of 0\n");
  output.Finish(0);
  writer.join();
  EXPECT_LE(mostHeld.load(), kMaxHeld);
  EXPECT_EQ(output.HeldForTesting(), 0u);
  std::string expectedOut = SlotText(0) + "end of 0\n";
  std::string expectedErr;
  for (size_t slot = 1; slot < kSlots; ++slot) {
    (slot % 2 == 0 ? expectedErr : expectedOut) += SlotText(slot);
  }
  EXPECT_EQ(out(), expectedOut);
  EXPECT_EQ(err(), expectedErr);
}

// Text for a stream that the sink drops is not kept either.
TEST(OrderedOutputTest, TextTheSinkDropsIsNotKept) {
  class Dropping final : public OutputSink {
   public:
    void Print(Stream, std::string_view text) override { printed += text; }
    bool Drops(Stream stream) const override { return stream == Stream::kOut; }
    std::string printed;
  } sink;
  OrderedOutput output(sink);
  output.AddSlot();
  output.AddSlot();
  output.Write(1, Stream::kOut, "dropped");
  output.Write(1, Stream::kErr, "kept");
  EXPECT_EQ(output.HeldForTesting(), 4u);
  output.Finish(0);
  EXPECT_EQ(sink.printed, "kept");
}

}  // namespace
}  // namespace strings

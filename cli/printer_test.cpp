#include "cli/printer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace strings {
namespace {

// A temporary file, closed as it goes.
using TempStream = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
TempStream OpenTempStream() { return TempStream(std::tmpfile(), &std::fclose); }

// A printer attached to an output of one slot, as a run sets them up.
struct AttachedPrinter {
  AttachedPrinter(std::FILE* out, std::FILE* err, std::FILE* terminal)
      : printer(out, err, terminal), output(printer) {
    output.AddSlot();
    printer.Attach(output);
  }
  Printer printer;
  OrderedOutput output;
};

// What was written to a temporary file.
std::string Contents(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char chunk[4096];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, got);
  return text;
}

// Standard error, a file here, is written in pieces: its text comes out
// before standard output's next text, at FlushOut, and when the output goes
// away without one (a run that ends early loses none of it).
TEST(PrinterTest, StandardErrorThatIsAFileKeepsItsTextUntilItMustGo) {
  const TempStream out = OpenTempStream();
  const TempStream err = OpenTempStream();
  ASSERT_NE(out, nullptr);
  ASSERT_NE(err, nullptr);
  {
    AttachedPrinter attached(out.get(), err.get(), nullptr);
    Printer& printer = attached.printer;
    OrderedOutput& output = attached.output;
    output.Write(0, Stream::kErr, "first\n");
    EXPECT_EQ(Contents(err.get()), "") << "written at once";
    output.Write(0, Stream::kOut, "finding\n");
    EXPECT_EQ(Contents(err.get()), "first\n");
    output.Write(0, Stream::kErr, "second\n");
    EXPECT_EQ(printer.FlushOut(), 0);
    EXPECT_EQ(Contents(err.get()), "first\nsecond\n");
    output.Write(0, Stream::kErr, "last\n");
  }
  EXPECT_EQ(Contents(err.get()), "first\nsecond\nlast\n");
  EXPECT_EQ(Contents(out.get()), "finding\n");
}

// The live line is taken away once at the end of a run; after a stop, also
// when a line of output took it away already, since the terminal that sent
// the interrupt may have dropped that erasure unseen.
TEST(PrinterTest, LiveLineIsTakenAwayAtTheEnd) {
  constexpr std::string_view kErase = "\r\033[K";
  struct Case {
    const char* what;
    bool drawn;
    bool printedSince;
    bool stopped;
    bool erasedAtEnd;
  };
  for (const Case& c : {
           Case{"never drawn", false, false, false, false},
           Case{"never drawn, stopped", false, false, true, false},
           Case{"shown", true, false, false, true},
           Case{"shown, stopped", true, false, true, true},
           Case{"taken away by a line", true, true, false, false},
           Case{"taken away by a line, stopped", true, true, true, true},
       }) {
    SCOPED_TRACE(c.what);
    const TempStream out = OpenTempStream();
    const TempStream terminal = OpenTempStream();
    ASSERT_NE(out, nullptr);
    ASSERT_NE(terminal, nullptr);
    AttachedPrinter attached(out.get(), terminal.get(), terminal.get());
    if (c.drawn) attached.printer.Draw("name");
    if (c.printedSince) attached.output.Write(0, Stream::kOut, "wrote\n");
    const std::string before = Contents(terminal.get());
    if (c.stopped) {
      attached.printer.ClearLineAfterStop();
    } else {
      attached.printer.ClearLine();
    }
    EXPECT_EQ(Contents(terminal.get()), before + (c.erasedAtEnd ? std::string(kErase) : ""));
  }
}

}  // namespace
}  // namespace strings

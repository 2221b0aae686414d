#include "cli/printer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>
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

// Standard error, a file here, is written in pieces: its text comes out
// before standard output's next text, at FlushOut, and when the output goes
// away without one (a run that ends early loses none of it).
TEST(PrinterTest, StandardErrorThatIsAFileKeepsItsTextUntilItMustGo) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ASSERT_NE(err, nullptr);
  {
    Printer printer(out, err, nullptr);
    OrderedOutput output(printer);
    output.AddSlot();
    printer.Attach(output);
    output.Write(0, Stream::kErr, "first\n");
    EXPECT_EQ(Contents(err), "") << "written at once";
    output.Write(0, Stream::kOut, "finding\n");
    EXPECT_EQ(Contents(err), "first\n");
    output.Write(0, Stream::kErr, "second\n");
    EXPECT_EQ(printer.FlushOut(), 0);
    EXPECT_EQ(Contents(err), "first\nsecond\n");
    output.Write(0, Stream::kErr, "last\n");
  }
  EXPECT_EQ(Contents(err), "first\nsecond\nlast\n");
  EXPECT_EQ(Contents(out), "finding\n");
  std::fclose(out);
  std::fclose(err);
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
    std::FILE* out = std::tmpfile();
    std::FILE* terminal = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ASSERT_NE(terminal, nullptr);
    {
      Printer printer(out, terminal, terminal);
      OrderedOutput output(printer);
      output.AddSlot();
      printer.Attach(output);
      if (c.drawn) printer.Draw("name");
      if (c.printedSince) output.Write(0, Stream::kOut, "wrote\n");
      const std::string before = Contents(terminal);
      if (c.stopped) {
        printer.ClearLineAfterStop();
      } else {
        printer.ClearLine();
      }
      const std::string after = Contents(terminal);
      EXPECT_EQ(after, before + (c.erasedAtEnd ? std::string(kErase) : ""));
    }
    std::fclose(out);
    std::fclose(terminal);
  }
}

}  // namespace
}  // namespace strings

#include "cli/printer.h"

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

}  // namespace
}  // namespace strings

#include "cli/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace strings {
namespace {

// How a path "a<byte>b" is written, for each byte alone.
std::string ExpectedForByte(unsigned char byte) {
  static const char* const kNamed[] = {
      "\\000", "\\001", "\\002", "\\003", "\\004", "\\005", "\\006", "\\a",
      "\\b",   "\\t",   "\\n",   "\\v",   "\\f",   "\\r",   "\\016", "\\017",
      "\\020", "\\021", "\\022", "\\023", "\\024", "\\025", "\\026", "\\027",
      "\\030", "\\031", "\\032", "\\033", "\\034", "\\035", "\\036", "\\037"};
  if (byte < 0x20) return std::string("\"a") + kNamed[byte] + "b\"";
  if (byte == 0x7F) return "\"a\\177b\"";
  // Printable ASCII, '"' and '\' among them, and every byte from 0x80 up
  // that is no C1 control in UTF-8: as it stands.
  return std::string("a") + static_cast<char>(byte) + "b";
}

TEST(QuoteTest, EveryByteAloneInAPath) {
  for (int value = 0; value <= 0xFF; ++value) {
    const auto byte = static_cast<unsigned char>(value);
    const std::string path = std::string("a") + static_cast<char>(byte) + "b";
    EXPECT_EQ(Quoted(path), ExpectedForByte(byte)) << value;
    EXPECT_EQ(HoldsControl(path), byte < 0x20 || byte == 0x7F) << value;
  }
}

TEST(QuoteTest, C1ControlsInUtf8) {
  // C2 80 to C2 9F are the C1 controls; from C2 A0 on, printable.
  for (int second = 0x80; second <= 0xBF; ++second) {
    const std::string path = std::string("a\xC2") + static_cast<char>(second) + "b";
    char octal[8];
    std::snprintf(octal, sizeof octal, "\\%03o", second);
    const std::string expected = second <= 0x9F ? std::string("\"a\\302") + octal + "b\"" : path;
    EXPECT_EQ(Quoted(path), expected) << second;
  }
}

TEST(QuoteTest, QuotedPathsAndNames) {
  struct Case {
    std::string bytes;
    std::string quoted;
  } cases[] = {
      {"", ""},
      {"models/car.3do", "models/car.3do"},
      {"r\xC3\xA4"
       "d \xE4 \"x\" a\\b",
       "r\xC3\xA4"
       "d \xE4 \"x\" a\\b"},
      {"m\nforged.3do", "\"m\\nforged.3do\""},
      {"\x1b]0;title\x07", "\"\\033]0;title\\a\""},
      {"q\"b\\s\t", "\"q\\\"b\\\\s\\t\""},
      // A path that begins with a quote would read as a quoted one.
      {"\"a\\nb\"", "\"\\\"a\\\\nb\\\"\""},
      {"\xC2\x9B"
       "31m",
       "\"\\302\\23331m\""},
      {"end\xC2", "end\xC2"},  // a lead byte cut short is no control
      {"\x7F", "\"\\177\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Quoted(c.bytes), c.quoted) << c.bytes;
}

TEST(QuoteTest, MessagesKeepOneLine) {
  struct Case {
    std::string message;
    std::string path;
    std::string shown;
  } cases[] = {
      {"cannot open folder a\nb: Permission denied", "a\nb",
       "cannot open folder \"a\\nb\": Permission denied"},
      {"cannot delete x/strings.txt: Is a directory", "x/strings.txt",
       "cannot delete x/strings.txt: Is a directory"},
      {"name \"\x1b[2J\" refused: it holds a control byte", "",
       "name \"\\033[2J\" refused: it holds a control byte"},
      {"a\rb: c\n", "elsewhere", "a\\rb: c\\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(QuotedIn(c.message, c.path), c.shown);
}

}  // namespace
}  // namespace strings

/*
 * Builds string blocks byte by byte for tests, joins name lists with their terminators, and
 * renders bytes as escaped text for messages.
 */
#include "report/test_blocks.h"

#include <cstdio>

namespace strings::testing {

std::string Block(std::string_view region) {
  return Block(region, static_cast<int32_t>(region.size() + 1));
}

std::string Block(std::string_view region, int32_t length) {
  std::string block = "NRTS";
  block.append("\xEE\xEE\xEE\xEE", 4);
  const auto bits = static_cast<uint32_t>(length);
  // Writes length as four bytes, least significant first; 5 gives 05 00 00 00, and -1 gives FF FF
  // FF FF through the unsigned cast.
  for (int shift = 0; shift < 32; shift += 8) block.push_back(static_cast<char>(bits >> shift));
  block.append(region);
  return block;
}

std::string Names(std::initializer_list<std::string_view> names) {
  std::string joined;
  for (std::string_view name : names) {
    joined.append(name);
    joined.push_back('\0');
  }
  return joined;
}

std::string Escape(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    // A backslash is escaped too, so any backslash in the output starts an escape.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace strings::testing

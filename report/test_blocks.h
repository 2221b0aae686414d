// Test helpers that build string blocks by hand and show bytes readably.
// Free of any test framework, so every test binary can use them.
#ifndef STRINGS_REPORT_TEST_BLOCKS_H_
#define STRINGS_REPORT_TEST_BLOCKS_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace strings::testing {

// A string block: tag, 4 filler bytes, the length field, then region.
// length defaults to region.size() + 1, the value that makes the scanner
// read exactly the region.
std::string Block(std::string_view region);
std::string Block(std::string_view region, int32_t length);

// Joins names, each followed by its 0x00.
std::string Names(std::initializer_list<std::string_view> names);

// Printable ASCII as is, every other byte (and '\\') as \xHH.
std::string Escape(std::string_view bytes);

}  // namespace strings::testing

#endif  // STRINGS_REPORT_TEST_BLOCKS_H_

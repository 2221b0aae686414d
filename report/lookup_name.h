// Which names a lookup refuses: those that cannot name a file inside the
// folder being searched.
#ifndef STRINGS_REPORT_LOOKUP_NAME_H_
#define STRINGS_REPORT_LOOKUP_NAME_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "report/platform.h"

namespace strings {

// Longest folder or file name a lookup accepts, extension included.
inline constexpr size_t kMaxNameComponent = 255;
// Every lookup adds an extension of this many bytes to the name's file part.
inline constexpr size_t kLookupExtensionSize = 4;

// What one pass over a name finds: bits of kByteClasses, or'ed together.
enum : uint8_t { kControlByte = 1, kSeparatorByte = 2, kWildcardByte = 4, kForbiddenByte = 0x80 };
inline constexpr std::array<uint8_t, 256> kByteClasses = [] {
  std::array<uint8_t, 256> classes{};
  for (int c = 0x01; c <= 0x1F; ++c) classes[c] = kControlByte;
  for (char c : kForbiddenNameBytes) classes[static_cast<unsigned char>(c)] = kForbiddenByte;
  classes['/'] = classes['\\'] = kSeparatorByte;
  classes['*'] = classes['?'] = kWildcardByte;
  return classes;
}();

inline uint8_t ClassifyName(std::string_view name) {
  uint8_t classes = 0;
  for (char c : name) classes |= kByteClasses[static_cast<unsigned char>(c)];
  return classes;
}

inline bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Throws RunFailure when name cannot name a file inside the folder: it is
// longer than maxNameSize, starts with a separator, holds a byte 0x01 to
// 0x1F or one of kForbiddenNameBytes, has a folder component that is "..",
// longer than kMaxNameComponent or holds '*' or '?', or its file part plus
// an extension is longer than kMaxNameComponent. The length is tested
// first: a name known only by its first maxNameSize + 1 bytes is refused
// as the whole name would be.
// REQUIRES: classes == ClassifyName(name).
void CheckLookupName(std::string_view name, uint8_t classes, size_t maxNameSize);

// The same, with the usual name (short, no byte of any class) decided here.
inline void CheckLookupNameFast(std::string_view name, uint8_t classes, size_t maxNameSize) {
  if (classes != 0 || name.size() + kLookupExtensionSize > kMaxNameComponent ||
      name.size() > maxNameSize) {
    CheckLookupName(name, classes, maxNameSize);
  }
}

}  // namespace strings

#endif  // STRINGS_REPORT_LOOKUP_NAME_H_

// Letter case as lookups and the input list ignore it: for the ASCII letters
// only, so that 8-bit names match the same way on every system.
#ifndef STRINGS_REPORT_ASCII_H_
#define STRINGS_REPORT_ASCII_H_

namespace strings {

inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline char AsciiUpperForTesting(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

}  // namespace strings

#endif  // STRINGS_REPORT_ASCII_H_

#include "report/wildcard.h"

#include <algorithm>

#include "report/ascii.h"

namespace strings {

bool HasWildcard(std::string_view pattern) {
  // A plain loop: find_first_of runs a memchr per byte, for every name of a run.
  for (char c : pattern) {
    if (c == '*' || c == '?') return true;
  }
  return false;
}

WildcardPattern::WildcardPattern(std::string_view pattern) {
  // Runs of '*' match what one '*' matches.
  std::vector<unsigned char> bytes;
  bytes.reserve(pattern.size());
  for (char c : pattern) {
    if (c == '*' && !bytes.empty() && bytes.back() == '*') continue;
    bytes.push_back(static_cast<unsigned char>(c));
  }
  positions_ = bytes.size();
  // One bit more than positions: the state "the whole pattern matched".
  words_ = (positions_ + 1 + kWordBits - 1) / kWordBits;
  stars_.assign(words_, 0);
  takes_.assign(256 * words_, 0);
  std::vector<Word> anyByte(words_, 0);
  for (size_t j = 0; j < positions_; ++j) {
    const Word bit = Word{1} << (j % kWordBits);
    const size_t word = j / kWordBits;
    const unsigned char c = bytes[j];
    if (c == '*') {
      stars_[word] |= bit;
      hasStar_ = true;
      continue;
    }
    ++minSize_;
    if (c == '?') {
      anyByte[word] |= bit;
      continue;
    }
    // A letter takes either case; any other byte only itself.
    for (const char taken : {AsciiLower(static_cast<char>(c)), AsciiUpper(static_cast<char>(c))}) {
      takes_[static_cast<unsigned char>(taken) * words_ + word] |= bit;
    }
  }
  for (size_t b = 0; b < 256; ++b) {
    for (size_t w = 0; w < words_; ++w) takes_[b * words_ + w] |= anyByte[w];
  }
}

bool WildcardPattern::Matches(std::string_view name) const {
  if (name.size() < minSize_ || (!hasStar_ && name.size() != minSize_)) return false;
  // Bit j of the state: the name so far matches the pattern's first j
  // positions. A '*' at j also lets the state pass on to j + 1 at once.
  Word state[8];  // enough for lookup patterns; longer ones use the heap
  std::vector<Word> large;
  Word* s = state;
  if (words_ > std::size(state)) {
    large.assign(words_, 0);
    s = large.data();
  } else {
    std::fill_n(s, words_, Word{0});
  }
  const auto closeOverStars = [&] {
    // Consecutive '*' were merged, so one step reaches every position.
    Word carry = 0;
    for (size_t w = 0; w < words_; ++w) {
      const Word passing = s[w] & stars_[w];
      const Word shifted = (passing << 1) | carry;
      carry = passing >> (kWordBits - 1);
      s[w] |= shifted;
    }
  };
  s[0] = 1;
  closeOverStars();
  for (char c : name) {
    const Word* takes = &takes_[static_cast<unsigned char>(c) * words_];
    Word carry = 0;
    Word any = 0;
    for (size_t w = 0; w < words_; ++w) {
      const Word moved = s[w] & takes[w];
      const Word next = (moved << 1) | carry | (s[w] & stars_[w]);
      carry = moved >> (kWordBits - 1);
      s[w] = next;
      any |= next;
    }
    if (any == 0) return false;
    closeOverStars();
  }
  return ((s[positions_ / kWordBits] >> (positions_ % kWordBits)) & 1) != 0;
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  return WildcardPattern(pattern).Matches(name);
}

}  // namespace strings

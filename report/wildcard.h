// Wildcard patterns as folder searches take them: '*' matches any run of
// bytes (none too), '?' exactly one byte, ASCII letters match either case,
// every other byte matches itself.
#ifndef STRINGS_REPORT_WILDCARD_H_
#define STRINGS_REPORT_WILDCARD_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace strings {

bool HasWildcard(std::string_view pattern);

// A pattern made ready to be matched against many names. Matching runs the
// pattern's automaton over all its positions at once, one machine word per
// 64 positions: time grows with the name times the pattern's words, never
// with backtracking, whatever the pattern.
class WildcardPattern {
 public:
  explicit WildcardPattern(std::string_view pattern);

  bool Matches(std::string_view name) const;

 private:
  using Word = uint64_t;
  static constexpr size_t kWordBits = 64;

  size_t positions_ = 0;  // pattern bytes after runs of '*' are merged
  size_t words_ = 0;
  size_t minSize_ = 0;  // bytes a match needs: the pattern's bytes but '*'
  bool hasStar_ = false;
  // Bit j of word w: position w * 64 + j is a '*'.
  std::vector<Word> stars_;
  // For each byte value, its positions_ bits: the positions that take it.
  std::vector<Word> takes_;
};

// One-off match: WildcardPattern(pattern).Matches(name).
bool WildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace strings

#endif  // STRINGS_REPORT_WILDCARD_H_

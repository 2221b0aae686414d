// Wildcard patterns as folder searches take them: '*' matches any run of
// bytes (none too), '?' exactly one byte, ASCII letters match either case,
// every other byte matches itself.
#ifndef STRINGS_REPORT_WILDCARD_H_
#define STRINGS_REPORT_WILDCARD_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace strings {

bool HasWildcard(std::string_view pattern);

// Lowered bytes, one bit per byte value.
using ByteSet = std::array<uint64_t, 4>;

// A pattern made ready to be matched against many names. The '*' cut it into
// segments of fixed size; a name matches when each segment, in order, is
// found at the leftmost place after the one before (which is exact for
// segments of fixed size), the first at the start and the last at the end
// unless a '*' frees them. A segment is searched for its two rarest bytes at
// eight places at a time, each place where both are found checked in words:
// time grows with the name times the segment at worst, never with
// backtracking, whatever the pattern.
class WildcardPattern {
 public:
  // byteCounts, when given: how often each ASCII-lowered byte occurs in the
  // names to be matched, so that each segment is searched by its rarest.
  explicit WildcardPattern(std::string_view pattern, const uint32_t* byteCounts = nullptr);

  bool Matches(std::string_view name) const;
  // REQUIRES: lowered has no ASCII upper-case letter.
  bool MatchesLowered(std::string_view lowered) const;

  // Bytes a match needs: the pattern's bytes but '*'.
  size_t minSize() const { return minSize_; }
  // Whether a match may be longer than minSize().
  bool hasStar() const { return hasStar_; }
  // The ASCII-lowered bytes every match holds.
  const ByteSet& neededBytes() const { return needed_; }

 private:
  struct Segment {
    uint32_t start;  // in bytes_
    uint32_t size;
    // Offsets of the rarest byte and the next rarest (the same when there is
    // one byte to match); kNoAnchor when all are '?'.
    uint32_t anchor;
    uint32_t second;
  };
  static constexpr uint32_t kNoAnchor = UINT32_MAX;

  // Whether segment s lies at text.
  bool At(const Segment& s, const char* text) const;
  // The leftmost place in [from, to) where s lies wholly, or npos.
  size_t Find(const Segment& s, std::string_view text, size_t from, size_t to) const;

  std::string bytes_;  // the segments back to back, lowered
  std::string mask_;   // beside bytes_: 0xFF for a byte to match, 0 for '?'
  std::vector<Segment> segments_;
  bool anchoredStart_ = true;  // the first segment starts the name
  bool anchoredEnd_ = true;    // the last segment ends it
  size_t minSize_ = 0;
  bool hasStar_ = false;
  ByteSet needed_{};
};

// One-off match: WildcardPattern(pattern).Matches(name).
bool WildcardMatchForTesting(std::string_view pattern, std::string_view name);

}  // namespace strings

#endif  // STRINGS_REPORT_WILDCARD_H_

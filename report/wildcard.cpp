#include "report/wildcard.h"

#include <bit>
#include <cstring>

#include "report/ascii.h"

namespace strings {

bool HasWildcard(std::string_view pattern) {
  // A plain loop: find_first_of runs a memchr per byte, for every name of a run.
  for (char c : pattern) {
    if (c == '*' || c == '?') return true;
  }
  return false;
}

WildcardPattern::WildcardPattern(std::string_view pattern, const uint32_t* byteCounts) {
  bytes_.reserve(pattern.size());
  mask_.reserve(pattern.size());
  std::array<uint32_t, 256> recurs{};  // within the segment at hand
  const auto endSegment = [&](size_t start) {
    if (bytes_.size() == start) return;
    Segment s{static_cast<uint32_t>(start), static_cast<uint32_t>(bytes_.size() - start), kNoAnchor,
              kNoAnchor};
    for (size_t i = start; i < bytes_.size(); ++i) ++recurs[static_cast<unsigned char>(bytes_[i])];
    // The rarest bytes by the counts given, else by how often they recur in
    // the segment; the later on a tie, as names often share their starts.
    uint64_t best = UINT64_MAX;
    uint64_t next = UINT64_MAX;
    for (uint32_t i = 0; i < s.size; ++i) {
      if (mask_[start + i] == 0) continue;
      const auto c = static_cast<unsigned char>(bytes_[start + i]);
      const uint64_t count =
          (byteCounts != nullptr ? uint64_t{byteCounts[c]} << 32 : 0) + recurs[c];
      if (count <= best) {
        next = best;
        s.second = s.anchor;
        best = count;
        s.anchor = i;
      } else if (count <= next) {
        next = count;
        s.second = i;
      }
    }
    if (s.second == kNoAnchor) s.second = s.anchor;
    for (size_t i = start; i < bytes_.size(); ++i)
      recurs[static_cast<unsigned char>(bytes_[i])] = 0;
    segments_.push_back(s);
  };
  size_t start = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '*') {
      if (i == 0) anchoredStart_ = false;
      if (i + 1 == pattern.size()) anchoredEnd_ = false;
      hasStar_ = true;
      endSegment(start);
      start = bytes_.size();
      continue;
    }
    const char lowered = c == '?' ? '\0' : AsciiLower(c);
    bytes_ += lowered;
    mask_ += c == '?' ? '\0' : '\xFF';
    if (c != '?') {
      const auto b = static_cast<unsigned char>(lowered);
      needed_[b / 64] |= uint64_t{1} << (b % 64);
    }
  }
  endSegment(start);
  minSize_ = bytes_.size();
}

bool WildcardPattern::At(const Segment& s, const char* text) const {
  const char* p = bytes_.data() + s.start;
  const char* m = mask_.data() + s.start;
  size_t i = 0;
  for (; i + 8 <= s.size; i += 8) {
    uint64_t t, b, k;
    std::memcpy(&t, text + i, 8);
    std::memcpy(&b, p + i, 8);
    std::memcpy(&k, m + i, 8);
    if (((t ^ b) & k) != 0) return false;
  }
  for (; i < s.size; ++i) {
    if (((text[i] ^ p[i]) & m[i]) != 0) return false;
  }
  return true;
}

size_t WildcardPattern::Find(const Segment& s, std::string_view text, size_t from,
                             size_t to) const {
  if (to < from || to - from < s.size) return std::string_view::npos;
  const size_t last = to - s.size;  // the last place it may start
  if (s.anchor == kNoAnchor) return from;
  const char* data = text.data();
  const char c1 = bytes_[s.start + s.anchor];
  const char c2 = bytes_[s.start + s.second];
  size_t at = from;
  // Eight places at a time: a zero byte in x marks a place where both bytes
  // are found. Each read stays inside its places' segments.
  static_assert(std::endian::native == std::endian::little, "the lowest byte comes first");
  constexpr uint64_t kOnes = 0x0101010101010101u;
  const uint64_t want1 = kOnes * static_cast<unsigned char>(c1);
  const uint64_t want2 = kOnes * static_cast<unsigned char>(c2);
  for (; at + 7 <= last; at += 8) {
    uint64_t w1, w2;
    std::memcpy(&w1, data + at + s.anchor, 8);
    std::memcpy(&w2, data + at + s.second, 8);
    const uint64_t x = (w1 ^ want1) | (w2 ^ want2);
    // Every zero byte is marked, now and then a byte after one too.
    for (uint64_t marked = (x - kOnes) & ~x & (kOnes << 7); marked != 0; marked &= marked - 1) {
      const size_t place = at + static_cast<size_t>(std::countr_zero(marked)) / 8;
      if (At(s, data + place)) return place;
    }
  }
  for (; at <= last; ++at) {
    if (data[at + s.anchor] == c1 && data[at + s.second] == c2 && At(s, data + at)) return at;
  }
  return std::string_view::npos;
}

bool WildcardPattern::MatchesLowered(std::string_view text) const {
  const size_t n = text.size();
  if (n < minSize_ || (!hasStar_ && n != minSize_)) return false;
  size_t first = 0;
  size_t last = segments_.size();
  size_t begin = 0;
  size_t end = n;
  // The size check above leaves room for both ends.
  if (anchoredStart_ && first < last) {
    if (!At(segments_[first], text.data())) return false;
    begin = segments_[first++].size;
  }
  if (anchoredEnd_ && first < last) {
    const Segment& s = segments_[--last];
    end = n - s.size;
    if (!At(s, text.data() + end)) return false;
  }
  for (size_t i = first; i < last; ++i) {
    const size_t at = Find(segments_[i], text, begin, end);
    if (at == std::string_view::npos) return false;
    begin = at + segments_[i].size;
  }
  return true;
}

bool WildcardPattern::Matches(std::string_view name) const {
  std::string lowered(name);
  for (char& c : lowered) c = AsciiLower(c);
  return MatchesLowered(lowered);
}

bool WildcardMatchForTesting(std::string_view pattern, std::string_view name) {
  return WildcardPattern(pattern).Matches(name);
}

}  // namespace strings

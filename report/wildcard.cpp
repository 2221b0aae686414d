#include "report/wildcard.h"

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
              false};
    for (size_t i = start; i < bytes_.size(); ++i) ++recurs[static_cast<unsigned char>(bytes_[i])];
    // The rarest byte by the counts given, else by how often it recurs in
    // the segment; the later on a tie, as names often share their starts.
    uint64_t best = UINT64_MAX;
    for (uint32_t i = 0; i < s.size; ++i) {
      if (mask_[start + i] == 0) {
        s.hasAny = true;
        continue;
      }
      const auto c = static_cast<unsigned char>(bytes_[start + i]);
      const uint64_t count =
          (byteCounts != nullptr ? uint64_t{byteCounts[c]} << 32 : 0) + recurs[c];
      if (count <= best) {
        best = count;
        s.anchor = i;
      }
    }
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
  if (!s.hasAny) return std::memcmp(text, p, s.size) == 0;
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
  const char c = bytes_[s.start + s.anchor];
  const char* data = text.data();
  for (size_t at = from; at <= last;) {
    const void* hit = std::memchr(data + at + s.anchor, c, last - at + 1);
    if (hit == nullptr) break;
    at = static_cast<size_t>(static_cast<const char*>(hit) - data) - s.anchor;
    if (At(s, data + at)) return at;
    ++at;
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

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  return WildcardPattern(pattern).Matches(name);
}

}  // namespace strings

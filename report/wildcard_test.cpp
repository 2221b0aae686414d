/*
 * Checks WildcardPattern against fixed cases and against two matchers written straight from the
 * definition. PlainMatch tries every split at each '*', so it only serves short random patterns.
 * PlainMatchLong runs the same recursion but remembers each pair of pattern and name places, so it
 * serves patterns of up to 119 bytes and names of up to 159. Each random test builds one pattern
 * and matches it against many names, so state left over between calls would show. The last test
 * reads the size, star and needed-byte facts that let a caller skip names before matching.
 */
#include "report/wildcard.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace strings {
namespace {

TEST(WildcardMatchTest, Cases) {
  const struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"abc.3do", "abc.3do", true},
      {"abc.3do", "ABC.3DO", true},
      {"abc.3do", "abc.3dox", false},
      {"abc.3do", "xabc.3do", false},
      {"*.3do", "x.3do", true},
      {"*.3do", ".3do", true},
      {"*.3do", "x.3do.txt", false},
      {"a*c", "ac", true},
      {"a*c", "abbbc", true},
      {"a*c", "abcd", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c",
       "a\xE4"
       "c",
       true},
      {"*", "", true},
      {"?", "", false},
      {"**x", "yyx", true},
      {"*a*b", "xxaxxbxxb", true},
      {"\xE4", "\xC4", false},
      {"*.3do", "a.3do.3do", true},
      {"a*b*c", "aXbXbXc", true},
  };
  // Each case builds a fresh pattern through WildcardMatchForTesting; the message names the pair
  // that failed.
  for (const auto& c : cases) {
    EXPECT_EQ(WildcardMatchForTesting(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

// The plain definition, trying every split at each '*': exponential at
// worst, so only for short patterns.
bool PlainMatch(std::string_view pattern, std::string_view name) {
  // An empty pattern matches only the empty name; a trailing '*' reaches here after its loop has
  // skipped the whole name.
  if (pattern.empty()) return name.empty();
  if (pattern[0] == '*') {
    // skip goes up to name.size() inclusive so that '*' may also match nothing at the end, as "*"
    // against "" needs.
    for (size_t skip = 0; skip <= name.size(); ++skip) {
      if (PlainMatch(pattern.substr(1), name.substr(skip))) return true;
    }
    return false;
  }
  if (name.empty()) return false;
  // Only A to Z fold, so bytes above 0x7F compare as they are, as the "\xE4" against "\xC4" case
  // expects of the code under test.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  if (pattern[0] != '?' && lower(pattern[0]) != lower(name[0])) return false;
  return PlainMatch(pattern.substr(1), name.substr(1));
}

TEST(WildcardMatchTest, AgreesWithThePlainDefinitionOnRandomPatterns) {
  // Few letters, so that matches and near misses are common; a pattern made
  // once and matched against many names must answer as a fresh one.
  std::mt19937 random(12345);
  const std::string alphabet = "aAb?*.\xE4";
  const auto pick = [&](size_t size) {
    std::string s;
    for (size_t i = 0; i < size; ++i) s += alphabet[random() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 3000; ++round) {
    // Patterns of 0 to 8 bytes keep PlainMatch's exponential worst case small.
    const std::string pattern = pick(random() % 9);
    const WildcardPattern made(pattern);
    for (int n = 0; n < 20; ++n) {
      std::string name = pick(random() % 12);
      // Names hold only literal bytes: a '*' or '?' picked from the alphabet becomes 'a'.
      for (char& c : name) {
        if (c == '*' || c == '?') c = 'a';
      }
      ASSERT_EQ(made.Matches(name), PlainMatch(pattern, name)) << pattern << " vs " << name;
    }
  }
}

TEST(WildcardMatchTest, LongPatternsSpanSeveralWords) {
  // Positions beyond 64, 128 and 192, and a '*' at either side of a 64-byte
  // boundary.
  const std::string a230(230, 'a');
  // With 62 or 63 literal bytes before the '*', the segment after it starts just before or right
  // at the 64th place.
  const std::string x62(62, 'x');
  const std::string x63(63, 'x');
  const struct {
    std::string pattern;
    std::string name;
    bool match;
  } cases[] = {
      {"*" + a230 + "b", std::string(240, 'a'), false},
      {"*" + a230 + "b", std::string(240, 'a') + "b", true},
      {std::string(63, 'x') + "*" + "y", std::string(63, 'x') + "zzzy", true},
      {std::string(64, '?') + "*", std::string(63, 'q'), false},
      {std::string(64, '?') + "*", std::string(64, 'q'), true},
      {std::string(100, 'a') + "*" + std::string(100, 'b'),
       std::string(100, 'A') + std::string(100, 'B'), true},
      {std::string(100, 'a') + "*" + std::string(100, 'b'),
       std::string(100, 'a') + std::string(99, 'b'), false},
      {std::string(200, '*'), "", true},
      {x62 + "*y?", x62 + "zz", false},
      {x62 + "*y?", x62 + "zzyq", true},
      {x63 + "*y?", x63 + "zz", false},
      {x63 + "*y?", x63 + "yz", true},
      {x62 + "?*?", x62 + "a", false},
      {"*" + x63, x62 + "a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WildcardMatchForTesting(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

// The plain definition again, remembering what it found for each pair of
// places: polynomial, so patterns and names may be long.
bool PlainMatchLong(std::string_view pattern, std::string_view name) {
  // -1 marks a pair not yet worked out, 0 or 1 its answer; one more row and column than the
  // pattern and name give their ends a place.
  std::vector<signed char> known((pattern.size() + 1) * (name.size() + 1), -1);
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  const auto match = [&](const auto& self, size_t i, size_t j) -> bool {
    signed char& memo = known[i * (name.size() + 1) + j];
    if (memo >= 0) return memo != 0;
    bool result;
    if (i == pattern.size()) {
      result = j == name.size();
    } else if (pattern[i] == '*') {
      // '*' either matches nothing and moves on in the pattern, or takes one name byte and stays
      // put.
      result = self(self, i + 1, j) || (j < name.size() && self(self, i, j + 1));
    } else {
      result = j < name.size() && (pattern[i] == '?' || lower(pattern[i]) == lower(name[j])) &&
               self(self, i + 1, j + 1);
    }
    memo = result;
    return result;
  };
  return match(match, 0, 0);
}

TEST(WildcardMatchTest, AgreesWithThePlainDefinitionOnLongPatternsOfManySegments) {
  // Many short segments with '?' in names of a few letters: each segment has
  // many near places, the first of which is often not the one that fits.
  std::mt19937 random(20261213);
  const std::string bytes = "aAbB?*?*\xE4\x01@[`{Zz";
  for (int round = 0; round < 2000; ++round) {
    // At least "aA" and at most all of bytes are drawn from this round, so rounds over few bytes
    // find many matches.
    const size_t letters = 2 + random() % (bytes.size() - 2);
    std::string pattern;
    for (size_t size = random() % 120; pattern.size() < size;) {
      pattern += bytes[random() % letters];
    }
    const WildcardPattern made(pattern);
    for (int n = 0; n < 10; ++n) {
      std::string name;
      for (size_t size = random() % 160; name.size() < size;) {
        const char c = bytes[random() % letters];
        name += c == '*' || c == '?' ? 'a' : c;
      }
      // Now and then a name made from the pattern, which matches.
      if (n == 0) {
        // The name is built from the pattern: '?' becomes 'b', each '*' 0 to 3 bytes of "abZ", and
        // each literal keeps or flips its 0x20 bit; whatever comes of that, the answer is checked
        // against PlainMatchLong.
        name.clear();
        for (const char c : pattern) {
          if (c == '*') {
            for (int k = random() % 4; k > 0; --k) name += "abZ"[random() % 3];
          } else {
            name += c == '?' ? 'b' : (random() % 2 == 0 ? c : static_cast<char>(c ^ 0x20));
          }
        }
      }
      ASSERT_EQ(made.Matches(name), PlainMatchLong(pattern, name)) << pattern << " vs " << name;
    }
  }
}

TEST(WildcardMatchTest, NeedsTheBytesAndSizeOfItsSegments) {
  const WildcardPattern pattern("*Ab?*c*?");
  // "*Ab?*c*?" has five bytes other than '*' (A, b, ?, c, ?), so minSize is 5; the needed bytes
  // leave out '?' and are lowered, giving a, b and c.
  EXPECT_EQ(pattern.minSize(), 5u);
  EXPECT_TRUE(pattern.hasStar());
  ByteSet want{};
  for (const unsigned char c : {'a', 'b', 'c'}) want[c / 64] |= uint64_t{1} << (c % 64);
  EXPECT_EQ(pattern.neededBytes(), want);
  // With no '*' hasStar is false, so only names of exactly minSize bytes can match.
  EXPECT_FALSE(WildcardPattern("a?c").hasStar());
}

}  // namespace
}  // namespace strings

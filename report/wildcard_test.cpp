#include "report/wildcard.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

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
  for (const auto& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

// The plain definition, trying every split at each '*': exponential at
// worst, so only for short patterns.
bool PlainMatch(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return name.empty();
  if (pattern[0] == '*') {
    for (size_t skip = 0; skip <= name.size(); ++skip) {
      if (PlainMatch(pattern.substr(1), name.substr(skip))) return true;
    }
    return false;
  }
  if (name.empty()) return false;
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
    const std::string pattern = pick(random() % 9);
    const WildcardPattern made(pattern);
    for (int n = 0; n < 20; ++n) {
      std::string name = pick(random() % 12);
      for (char& c : name) {
        if (c == '*' || c == '?') c = 'a';
      }
      ASSERT_EQ(made.Matches(name), PlainMatch(pattern, name)) << pattern << " vs " << name;
    }
  }
}

TEST(WildcardMatchTest, LongPatternsSpanSeveralWords) {
  // Positions beyond 64, 128 and 192: the state crosses machine words, also
  // through a '*'.
  const std::string a230(230, 'a');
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
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

}  // namespace
}  // namespace strings

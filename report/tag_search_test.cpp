#include "report/tag_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace strings {
namespace {

std::vector<TagSearchLevel> LevelsHere() {
  std::vector<TagSearchLevel> levels;
  for (auto level : {TagSearchLevel::kPlain, TagSearchLevel::kSse2, TagSearchLevel::kAvx2,
                     TagSearchLevel::kAvx512}) {
    if (level <= BestTagSearchLevel()) levels.push_back(level);
  }
  return levels;
}

int64_t PlainFind(const std::string& data, int64_t from, int64_t last) {
  for (; from <= last; ++from) {
    if (data[from] == 'N' && data[from + 1] == 'R') break;
  }
  return from;
}

// Every version the processor runs finds the first "NR" in [from, last] at
// any offset, at the edges of its windows and of the range, among decoys
// ("N" alone, "R" alone, "RN", an "N" just past last); nothing past last.
TEST(TagSearchTest, EveryVersionFindsTheFirstTagStart) {
  std::mt19937 rng(7);
  const char decoys[] = {'N', 'R', 'x', 'N', 'N', '.', 'R', 'T'};
  for (TagSearchLevel level : LevelsHere()) {
    SCOPED_TRACE(static_cast<int>(level));
    for (int round = 0; round < 4000; ++round) {
      const int size = 2 + static_cast<int>(rng() % 400);
      std::string data(size, '.');
      for (char& c : data) c = decoys[rng() % sizeof decoys];
      for (int i = 0; i + 1 < size; ++i) {
        // Few real starts, so that most searches cross several windows.
        if (data[i] == 'N' && data[i + 1] == 'R' && rng() % 8 != 0) data[i + 1] = 'x';
      }
      const int64_t from = rng() % size;
      const int64_t last = from + static_cast<int64_t>(rng() % (size - from)) - 1;
      ASSERT_EQ(FindTagStart(data.data(), from, last, level), PlainFind(data, from, last))
          << "size " << size << ", from " << from << ", last " << last;
    }
    // One start in a long run without any, at every offset.
    for (int at = 0; at < 300; ++at) {
      std::string data(301, 'R');
      data[at] = 'N';
      data[at + 1] = 'R';
      ASSERT_EQ(FindTagStart(data.data(), 0, 299, level), at);
      ASSERT_EQ(FindTagStart(data.data(), 0, at - 1, level), at) << "not past last";
    }
  }
}

}  // namespace
}  // namespace strings

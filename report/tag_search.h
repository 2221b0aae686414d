// The search for string-block tags, the scanner's inner loop, in versions for
// the vector units a processor may have.
#ifndef STRINGS_REPORT_TAG_SEARCH_H_
#define STRINGS_REPORT_TAG_SEARCH_H_

#include <cstdint>
#include <string_view>

namespace strings {

// The four bytes that start a string block.
inline constexpr std::string_view kBlockTag = "NRTS";

// Versions of the search, each faster than the one before; every version
// gives the same results.
enum class TagSearchLevel : uint8_t { kPlain, kSse2, kAvx2, kAvx512 };

// The fastest version that this processor and this build can run.
TagSearchLevel BestTagSearchLevel();

// The first offset in [from, last] where the tag's first two bytes stand, or
// last + 1 (from when from > last). Two bytes, not four: in most files the
// first byte alone turns up every few hundred bytes, two rarely stop the
// search in vain, and the caller tells the rest.
// REQUIRES: data holds the bytes from `from` to last + 1;
// level <= BestTagSearchLevel().
int64_t FindTagStart(const char* data, int64_t from, int64_t last, TagSearchLevel level);

}  // namespace strings

#endif  // STRINGS_REPORT_TAG_SEARCH_H_

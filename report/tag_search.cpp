#include "report/tag_search.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define STRINGS_TAG_SEARCH_SSE2 1
// Not on Windows: GCC there may spill 32- and 64-byte vectors to a stack
// that is only 16-byte aligned.
#if !defined(_WIN32)
#define STRINGS_TAG_SEARCH_WIDE 1
#endif
#endif

namespace strings {

namespace {

// Each Skip* returns from advanced by whole windows, up to the first window
// that may hold a tag start or to where fewer than a window remain before
// last + 1. REQUIRES: data holds the bytes from `from` to last + 1.
constexpr int kWindow = 64;

// Plain code that the compiler turns into vector compares: bitwise, not
// logical, so that no branch splits a window.
int64_t SkipWindowsPlain(const char* data, int64_t from, int64_t last) {
  for (; from + kWindow <= last + 1; from += kWindow) {
    const char* window = data + from;
    unsigned char hit = 0;
    for (int k = 0; k < kWindow; ++k) {
      hit |= static_cast<unsigned char>(window[k] == kBlockTag[0]) &
             static_cast<unsigned char>(window[k + 1] == kBlockTag[1]);
    }
    if (hit != 0) break;
  }
  return from;
}

#ifdef STRINGS_TAG_SEARCH_SSE2
// Written out with intrinsics: the compiler's vector code for the plain loop
// reaches about half of the AVX2 version (scanner benchmark, BM_ScanNoBlock).
int64_t SkipWindowsSse2(const char* data, int64_t from, int64_t last) {
  const __m128i first = _mm_set1_epi8(kBlockTag[0]);
  const __m128i second = _mm_set1_epi8(kBlockTag[1]);
  const auto hit = [&](const char* at) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
    return _mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, second));
  };
  for (; from + kWindow <= last + 1; from += kWindow) {
    const char* window = data + from;
    const __m128i any = _mm_or_si128(_mm_or_si128(hit(window), hit(window + 16)),
                                     _mm_or_si128(hit(window + 32), hit(window + 48)));
    if (_mm_movemask_epi8(any) != 0) break;
  }
  return from;
}
#endif

#ifdef STRINGS_TAG_SEARCH_WIDE
// Two windows per step: one branch per 128 bytes.
__attribute__((target("avx2"))) int64_t SkipWindowsAvx2(const char* data, int64_t from,
                                                        int64_t last) {
  const __m256i first = _mm256_set1_epi8(kBlockTag[0]);
  const __m256i second = _mm256_set1_epi8(kBlockTag[1]);
  const auto hit = [&](const char* at) __attribute__((target("avx2"))) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
    return _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, second));
  };
  for (; from + 2 * kWindow <= last + 1; from += 2 * kWindow) {
    const char* window = data + from;
    const __m256i any = _mm256_or_si256(_mm256_or_si256(hit(window), hit(window + 32)),
                                        _mm256_or_si256(hit(window + 64), hit(window + 96)));
    if (!_mm256_testz_si256(any, any)) break;
  }
  return from;
}

__attribute__((target("avx512bw"))) int64_t SkipWindowsAvx512(const char* data, int64_t from,
                                                              int64_t last) {
  const __m512i first = _mm512_set1_epi8(kBlockTag[0]);
  const __m512i second = _mm512_set1_epi8(kBlockTag[1]);
  const auto hit = [&](const char* at) __attribute__((target("avx512bw"))) {
    const __m512i a = _mm512_loadu_si512(at);
    const __m512i b = _mm512_loadu_si512(at + 1);
    return _mm512_cmpeq_epi8_mask(a, first) & _mm512_cmpeq_epi8_mask(b, second);
  };
  for (; from + 2 * kWindow <= last + 1; from += 2 * kWindow) {
    const char* window = data + from;
    if ((hit(window) | hit(window + 64)) != 0) break;
  }
  return from;
}
#endif

TagSearchLevel FindBestLevel() {
#ifdef STRINGS_TAG_SEARCH_WIDE
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512bw")) return TagSearchLevel::kAvx512;
  if (__builtin_cpu_supports("avx2")) return TagSearchLevel::kAvx2;
#endif
#ifdef STRINGS_TAG_SEARCH_SSE2
  return TagSearchLevel::kSse2;
#else
  return TagSearchLevel::kPlain;
#endif
}

}  // namespace

TagSearchLevel BestTagSearchLevel() {
  static const TagSearchLevel best = FindBestLevel();
  return best;
}

int64_t FindTagStart(const char* data, int64_t from, int64_t last, TagSearchLevel level) {
  switch (level) {
#ifdef STRINGS_TAG_SEARCH_WIDE
    case TagSearchLevel::kAvx512:
      from = SkipWindowsAvx512(data, from, last);
      break;
    case TagSearchLevel::kAvx2:
      from = SkipWindowsAvx2(data, from, last);
      break;
#endif
#ifdef STRINGS_TAG_SEARCH_SSE2
    case TagSearchLevel::kSse2:
      from = SkipWindowsSse2(data, from, last);
      break;
#endif
    default:
      from = SkipWindowsPlain(data, from, last);
      break;
  }
  for (; from <= last; ++from) {
    if (data[from] == kBlockTag[0] && data[from + 1] == kBlockTag[1]) break;
  }
  return from;
}

}  // namespace strings

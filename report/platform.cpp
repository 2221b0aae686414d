// What the file system code of both platforms shares.
#include "report/platform.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace strings {

std::string TemporaryReportName() {
  constexpr uint64_t kMask = (uint64_t{1} << (4 * kTemporaryDigits)) - 1;
  // An odd multiplier maps distinct counts to distinct numbers below
  // kMask + 1: names stay unique in the process for 2^36 reports; the seed
  // keeps them from being foreseen.
  static const uint64_t seed = RandomSeed();
  static std::atomic<uint64_t> count = 0;
  uint64_t number =
      (seed + count.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15u) & kMask;
  std::string name(kTemporaryPrefix);
  name.resize(kTemporaryPrefix.size() + kTemporaryDigits);
  for (size_t at = name.size(); at > kTemporaryPrefix.size(); number >>= 4) {
    name[--at] = "0123456789abcdef"[number & 0xF];
  }
  return name;
}

}  // namespace strings

#include "report/excluded_names.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace strings {

namespace {

// Bit n of entry b is set when some excluded name starts with byte b and has
// n bytes: most names are told apart from all excluded ones by one lookup.
constexpr size_t kMaxExcludedSize = 15;
constexpr std::array<uint16_t, 256> kExcludedShapes = [] {
  std::array<uint16_t, 256> shapes{};
  for (std::string_view excluded : ExcludedNames) {
    shapes[static_cast<unsigned char>(excluded.front())] |= uint16_t{1} << excluded.size();
  }
  return shapes;
}();
static_assert(std::ranges::all_of(ExcludedNames, [](std::string_view excluded) {
  return !excluded.empty() && excluded.size() <= kMaxExcludedSize;
}));

}  // namespace

bool IsExcludedName(std::string_view name) {
  if (name.empty() || name.front() == kExcludedLeadByte) return true;
  if (name.size() > kMaxExcludedSize ||
      ((kExcludedShapes[static_cast<unsigned char>(name.front())] >> name.size()) & 1) == 0) {
    return false;
  }
  for (std::string_view excluded : ExcludedNames) {
    if (name == excluded) return true;
  }
  return false;
}

}  // namespace strings

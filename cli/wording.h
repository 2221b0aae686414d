// How the CLI's lines for people put counts into words.
#ifndef STRINGS_CLI_WORDING_H_
#define STRINGS_CLI_WORDING_H_

#include <string>
#include <string_view>

namespace strings {

// "1 folder", "2 folders", "0 folders".
inline std::string Counted(long long count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace strings

#endif  // STRINGS_CLI_WORDING_H_

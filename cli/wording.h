// How the CLI's lines for people put counts into words.
#ifndef STRINGS_CLI_WORDING_H_
#define STRINGS_CLI_WORDING_H_

#include <string>
#include <string_view>

namespace strings {

// "1 folder", "2 folders", "0 folders", appended to out.
inline void AppendCounted(std::string& out, long long count, std::string_view one,
                          std::string_view many) {
  out += std::to_string(count);
  out += ' ';
  out += count == 1 ? one : many;
}

inline std::string Counted(long long count, std::string_view one, std::string_view many) {
  std::string counted;
  AppendCounted(counted, count, one, many);
  return counted;
}

}  // namespace strings

#endif  // STRINGS_CLI_WORDING_H_

// The CLI's exit statuses, as its help lists them.
#ifndef STRINGS_CLI_EXIT_STATUS_H_
#define STRINGS_CLI_EXIT_STATUS_H_

namespace strings {

inline constexpr int kExitWritten = 0;
inline constexpr int kExitReportFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitFound = 3;
inline constexpr int kExitInputsNotCollected = 4;

}  // namespace strings

#endif  // STRINGS_CLI_EXIT_STATUS_H_

// The CLI's exit statuses, as its help lists them.
#ifndef STRINGS_CLI_EXIT_STATUS_H_
#define STRINGS_CLI_EXIT_STATUS_H_

namespace strings {

inline constexpr int kExitWritten = 0;
inline constexpr int kExitReportFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitFound = 3;
// An input file failed or was not collected, a folder holds none, or
// --unused could not be sure of some files: the check is incomplete.
inline constexpr int kExitIncomplete = 4;

}  // namespace strings

#endif  // STRINGS_CLI_EXIT_STATUS_H_

// What the CLI says about itself: its name, its help and its usage errors.
#ifndef STRINGS_CLI_USAGE_H_
#define STRINGS_CLI_USAGE_H_

#include <string>

namespace strings {

inline constexpr const char* kProgram = "3do-strings-cli";

// The text of --help.
const char* UsageText();

// Prints message as a usage error on stderr; returns kExitUsage.
int UsageError(const std::string& message);

}  // namespace strings

#endif  // STRINGS_CLI_USAGE_H_

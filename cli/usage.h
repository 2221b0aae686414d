// What the CLI says about itself: its name, its help and its usage errors.
#ifndef STRINGS_CLI_USAGE_H_
#define STRINGS_CLI_USAGE_H_

#include <string>

#include "cli/options.h"

namespace strings {

inline constexpr const char* kProgram = "3do-strings-cli";

// The text of --help.
const char* UsageText();

// Prints message as a usage error on stderr, with suggestion when there is
// one (else a pointer to --help); returns kExitUsage.
int UsageError(const std::string& message, const std::string& suggestion = {});

// The line that follows "cannot create|delete REPORT: REASON": how a run of
// these options can check the folder or write its report elsewhere.
std::string ReportNotCreatedHint(const CliOptions& options);

}  // namespace strings

#endif  // STRINGS_CLI_USAGE_H_

// The process's standard streams as the CLI finds them at start.
#ifndef STRINGS_CLI_STANDARD_STREAMS_H_
#define STRINGS_CLI_STANDARD_STREAMS_H_

#include <string>

namespace strings {

// Opens the null device on each of the standard streams that the process
// was started without (descriptors 0 to 2 closed), so that no file the run
// opens takes their place and receives what is printed. Returns false when
// one could not be opened.
// REQUIRES: called before anything else is opened.
bool OpenClosedStandardStreams();

// Whether path names the file that standard output writes to (the same
// file, by identity: /dev/stdout, or FILE in `-o FILE > FILE`). False when
// either cannot be looked at.
bool IsStandardOutputFile(const std::string& path);

}  // namespace strings

#endif  // STRINGS_CLI_STANDARD_STREAMS_H_

// The hint for a folder without .3do files whose subfolders hold some.
#ifndef STRINGS_CLI_SUBFOLDER_HINT_H_
#define STRINGS_CLI_SUBFOLDER_HINT_H_

#include <cstddef>
#include <string>

namespace strings {

// The hint looks this many levels below the folder, and lists at most this
// many folders in all, so that it costs little on any disk.
inline constexpr int kHintLevels = 3;
inline constexpr size_t kHintFoldersListed = 256;

struct ModelSubfolders {
  int count = 0;         // subfolders seen that hold an input file
  bool complete = true;  // false when the search stopped at a bound
};

// Looks for subfolders of folder that -r would report on, level by level,
// within kHintLevels and kHintFoldersListed; hidden folders and links are not
// entered, and folders that cannot be listed are passed over.
ModelSubfolders FindModelSubfolders(const std::string& folder);

// "; 2 subfolders hold .3do files: -r reports on them", or empty when none
// was found.
std::string SubfolderHint(const ModelSubfolders& found);

}  // namespace strings

#endif  // STRINGS_CLI_SUBFOLDER_HINT_H_

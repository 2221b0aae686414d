// Which folders a CLI run reports on.
#ifndef STRINGS_CLI_TREE_H_
#define STRINGS_CLI_TREE_H_

#include <string>
#include <string_view>
#include <vector>

namespace strings {

struct TreeFolder {
  std::string path;  // as the user would type it
  // Empty for a folder to report on; else why it could not be opened or
  // listed (only a walked subfolder has one).
  std::string problem;
};

// The path of name inside folder as the user would type it: name alone in
// ".", else joined with the system's separator.
std::string JoinPath(std::string_view folder, std::string_view name);

// The folders to report on, sorted by path bytes, each once. Without
// recursive: the folders as given. With it: every folder under each of them,
// itself included, that holds an input file; hidden folders and links to
// folders are not entered. A subfolder that cannot be opened or listed is
// returned with its problem. No folder handle stays open while another is
// listed, so the depth of a tree costs no handles.
std::vector<TreeFolder> FindFolders(const std::vector<std::string>& folders, bool recursive);

}  // namespace strings

#endif  // STRINGS_CLI_TREE_H_

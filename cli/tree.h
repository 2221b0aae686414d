// Which folders a CLI run reports on.
#ifndef STRINGS_CLI_TREE_H_
#define STRINGS_CLI_TREE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/platform.h"

namespace strings {

struct TreeFolder {
  std::string path;  // as the user would type it
  // Empty for a folder to report on; else why it could not be opened or
  // listed (only a walked subfolder has one).
  std::string problem;
  // The folder that was found, for its run to check that it is still there;
  // absent when it could not be told.
  std::optional<FileIdentity> identity;
};

// The path of name inside folder as the user would type it: name alone in
// ".", else joined with the system's separator.
std::string JoinPath(std::string_view folder, std::string_view name);

// The folders to report on, sorted by path bytes, each folder once by its
// identity (under the first of its paths in that order), and each path once.
// Without recursive: the folders as given. With it: every folder under each
// of them, itself included, that holds an input file; hidden folders and
// links to folders are not entered. A subfolder that cannot be opened or
// listed is returned with its problem, and so is one that holds an input
// file but whose path is longer than the system opens (its message names it
// by its tree and its own name alone). The walk reaches any depth: each
// subfolder is opened from the folder that holds it, never through a link,
// and one folder is held open at a time, so the depth of a tree costs no
// handles.
std::vector<TreeFolder> FindFolders(const std::vector<std::string>& folders, bool recursive);

}  // namespace strings

#endif  // STRINGS_CLI_TREE_H_

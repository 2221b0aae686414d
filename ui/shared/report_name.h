// The name under which both windows suggest saving the report of a folder
// that cannot hold it.
#ifndef STRINGS_UI_SHARED_REPORT_NAME_H_
#define STRINGS_UI_SHARED_REPORT_NAME_H_

#include <string>
#include <string_view>

namespace strings {

// The longest file name the suggestion takes, in bytes: what file systems
// take, counted in bytes, which no name has fewer of than characters.
inline constexpr size_t kMaxSuggestedNameBytes = 255;

// The file name to suggest for the report of the folder whose own name (the
// last part of its absolute path, as bytes) is folderName:
// strings-<folderName>.txt, so that the reports of two folders do not take
// each other's place, or strings.txt for a folder without a name (a root)
// or one too long for a file name.
std::string SuggestedReportName(std::string_view folderName);

}  // namespace strings

#endif  // STRINGS_UI_SHARED_REPORT_NAME_H_

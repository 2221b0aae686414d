// What the CLI shows of a run: the live line, and the reasons of failures.
#ifndef STRINGS_CLI_PROGRESS_H_
#define STRINGS_CLI_PROGRESS_H_

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace strings {

// The live line keeps at most this many bytes of the name reported last: its
// end, which is the part it shows.
inline constexpr size_t kProgressNameKept = 512;
// Marks the cut start of a name that does not fit.
inline constexpr std::string_view kCutMark = "...";

struct ProgressCounts {
  int folders = 1;  // folders to report on; above 1 the line counts them
  int foldersDone = 0;
  long long inputFiles = 0;  // of the folders listed so far
  long long filesDone = 0;
  long long names = 0;
  // More folders may still be found: the line counts them, "N+" so far.
  bool finding = false;
};

// The live line's text, e.g. "3/12 files, 4711 names  wheel", for a tree
// "2/400 folders, 3/12 files, 4711 names  wheel". A name that holds bytes a
// terminal would act on is shown quoted (see Quoted). With width > 0 the text is cut to
// width - 1 bytes, so that it never wraps: a name that does not fit shows
// its end after kCutMark.
std::string FormatProgressLine(const ProgressCounts& counts, std::string_view lastName,
                               size_t width);

// The columns of the terminal behind stream, read anew on every call; 0
// when unknown.
size_t TerminalWidth(std::FILE* stream);

// How a failed input file's line on stderr gives why, after "FILE: ": why
// without the file name that it repeats ("a.3do: empty file" gives "empty
// file", "cannot open a.3do: Permission denied" gives "Permission denied").
std::string FailureReason(std::string_view fileName, std::string_view why);

}  // namespace strings

#endif  // STRINGS_CLI_PROGRESS_H_

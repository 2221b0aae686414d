// Where a report may go: never onto an input file of its own run.
#ifndef STRINGS_REPORT_REPORT_TARGET_H_
#define STRINGS_REPORT_REPORT_TARGET_H_

#include <functional>
#include <string>
#include <string_view>

#include "report/platform.h"

namespace strings {

// Why a report may not go where it would go.
inline constexpr std::string_view kReportIsInput =
    "the report would overwrite an input file of the run";
inline constexpr std::string_view kReportWouldBeInput =
    "the report would be a .3do file of the folder it reports on";

// Why the report of a run over folder may not be written as the file
// target.name of the open folder target.folder: kReportIsInput when a file
// there is one of folder's input files (by identity, so through links and
// hard links too), kReportWouldBeInput when the file would be named *.3do
// (ASCII case ignored) in folder itself (by identity), where a run lists
// it. Empty when it may, or when folder cannot be listed (the run then
// finds no input file either). Creates, deletes and writes nothing; every
// file is looked at through the open folders, whatever their paths lead to
// meanwhile.
// REQUIRES: folder.valid(); target.folder.valid().
std::string ReportTargetProblem(const Directory& folder, const FileLocation& target);

// The same for the file at path, links followed (LocateFile). Empty also
// when the folder of path cannot be opened (the run then tells why it
// fails); throws TooManyOpenFiles when no handle is left to open it with.
// REQUIRES: folder.valid().
std::string ReportTargetProblem(const Directory& folder, const std::string& path);

// The same for the folder at folderPath; empty also when no handle is left
// to open a folder with.
std::string ReportTargetProblem(const std::string& folderPath, const std::string& path);

// For tests: hook runs at the start of each check of an open target
// folder, after that folder was opened, so that a test may change what the
// paths lead to between the two; an empty function for none.
void SetTargetCheckHookForTesting(std::function<void()> hook);

}  // namespace strings

#endif  // STRINGS_REPORT_REPORT_TARGET_H_

#include "report/report_target.h"

#include <optional>
#include <vector>

#include "report/directory.h"
#include "report/errors.h"
#include "report/run.h"

namespace strings {

namespace {

bool SameFolder(const Directory& a, const Directory& b) {
  try {
    return a.Identity() == b.Identity();
  } catch (const RunFailure&) {
    return false;
  }
}

std::function<void()>& TargetCheckHook() {
  static std::function<void()> hook;
  return hook;
}

}  // namespace

void SetTargetCheckHookForTesting(std::function<void()> hook) {
  TargetCheckHook() = std::move(hook);
}

std::string ReportTargetProblem(const Directory& folder, const FileLocation& target) {
  if (TargetCheckHook()) TargetCheckHook()();
  const std::optional<FileIdentity> existing = target.folder.EntryIdentity(target.name);
  if (existing) {
    Listing listing;
    try {
      listing = folder.List();
    } catch (const RunFailure&) {
      // The run finds no input file either.
    }
    for (const DirEntry& entry : listing) {
      if (IsInputFile(entry) && folder.EntryIdentity(std::string(entry.name)) == existing) {
        return std::string(kReportIsInput);
      }
    }
  }
  // Windows takes "x.3do:stream" for a stream of x.3do: the file is named
  // by what comes before such a byte.
  const std::string_view file =
      std::string_view(target.name).substr(0, target.name.find_first_of(kForbiddenNameBytes));
  if (EndsWithIgnoringAsciiCase(file, kInputSuffix) && SameFolder(target.folder, folder)) {
    return std::string(kReportWouldBeInput);
  }
  return {};
}

std::string ReportTargetProblem(const Directory& folder, const std::string& path) {
  const FileLocation target = LocateFile(path);
  if (!target.folder.valid()) return {};
  return ReportTargetProblem(folder, target);
}

std::string ReportTargetProblem(const std::string& folderPath, const std::string& path) {
  try {
    const Directory folder = Directory::Open(folderPath);
    if (!folder.valid()) return {};
    return ReportTargetProblem(folder, path);
  } catch (const TooManyOpenFiles&) {
    return {};  // as for a folder that cannot be opened: the run tells
  }
}

}  // namespace strings

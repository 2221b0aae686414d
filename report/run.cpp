#include "report/run.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "report/companions.h"
#include "report/directory.h"
#include "report/errors.h"
#include "report/report_file.h"
#include "report/scanner.h"

namespace strings {

namespace {

// The bare names of a run's input files, in listing order.
using InputList = std::vector<std::string>;

// The input files among listing, or nothing when there are too many.
std::optional<InputList> CollectInputList(const std::vector<DirEntry>& listing) {
  InputList inputList;
  for (const DirEntry& entry : listing) {
    if (entry.kind != EntryKind::kRegular || entry.hidden ||
        !EndsWithIgnoringAsciiCase(entry.name, kInputSuffix)) {
      continue;
    }
    if (static_cast<int>(inputList.size()) == kMaxInputFiles) return std::nullopt;
    inputList.push_back(entry.name);
  }
  return inputList;
}

// Writes the lines of one input file after its heading.
// Throws RunFailure when the file cannot be processed to its end.
void ReportInputFile(const Directory& folder, const std::string& fileName, InputScanner& input,
                     CompanionChecker& checker, ReportFile& report, RunProgress& progress) {
  const auto onName = [&](std::string_view name) {
    const NameVerdict& verdict = checker.CheckCompanions(name);
    if (verdict.excluded) return;
    progress.ShowName(name);
    progress.NameReported(name, input.nameOffset(), verdict);
    report.Write(name);
    report.WriteLine(verdict.markerText);
  };
  const auto onBlockEnd = [&](int32_t regionOffset, std::string_view lengthText, int32_t length) {
    progress.BlockReported(regionOffset, length);
    report.WriteNumber(regionOffset);
    report.Write(lengthText);
    report.WriteNumber(length);
    report.EndLine();
  };
  input.ScanFile(folder, fileName, onName, onBlockEnd);
}

}  // namespace

void RunReport(RunProgress& progress, const std::string& folderPath, size_t readPieceSize) {
  std::string whyNot;
  const Directory folder = Directory::Open(folderPath, &whyNot);
  if (!folder.valid()) throw ReportError("cannot open folder " + folderPath + ": " + whyNot);
  ReportFile report(folder, kReportFileName, ReportPath(folderPath));

  std::vector<DirEntry> listing;
  std::optional<InputList> inputList;
  try {
    listing = folder.List();
    inputList = CollectInputList(listing);
    if (!inputList) {
      progress.InputListFailed("more than " + std::to_string(kMaxInputFiles) + " input files");
    }
  } catch (const RunFailure& e) {
    inputList.reset();
    progress.InputListFailed(e.what());
  }

  if (!inputList || inputList->empty()) {
    progress.InputListed(0);
    report.WriteLine(kErrorLine);
  } else {
    progress.InputListed(static_cast<int>(inputList->size()));
    // The folder is listed once; the companion check works from the same listing.
    CompanionChecker checker(folder, std::move(listing));
    InputScanner input(readPieceSize);
    for (const std::string& fileName : *inputList) {
      progress.InputStarted(fileName);
      report.EndLine();
      report.Write(kHeadingMark);
      report.Write(fileName);
      report.WriteLine(kHeadingMark);
      bool failed = false;
      try {
        ReportInputFile(folder, fileName, input, checker, report, progress);
      } catch (const RunFailure& e) {
        failed = true;
        report.WriteLine(kErrorLine);
        progress.InputFailed(fileName, e.what());
      }
      progress.InputDone(fileName, failed);
    }
  }
  report.Close();
}

std::string ReportPath(const std::string& folder) {
  if (folder == ".") return std::string(kReportFileName);
  std::string path = folder;
  // As the user would type it, with one kind of separator throughout. Windows
  // takes both: a folder typed with '/' alone keeps it, any other gets '\'.
  char separator = kPathSeparator;
  if (separator != '/') {
    if (path.find(separator) == std::string::npos && path.find('/') != std::string::npos) {
      separator = '/';
    } else {
      std::ranges::replace(path, '/', separator);
    }
  }
  if (!path.ends_with(separator)) path += separator;
  path += kReportFileName;
  return path;
}

void RunReport(RunProgress& progress) { RunReport(progress, "."); }

}  // namespace strings

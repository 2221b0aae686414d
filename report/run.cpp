#include "report/run.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "report/companions.h"
#include "report/directory.h"
#include "report/errors.h"
#include "report/report_file.h"
#include "report/report_target.h"
#include "report/scanner.h"
#include "report/shared_reading.h"

namespace strings {

namespace {

// Why an input file or the listing failed when memory ran out
// (std::bad_alloc, or std::length_error for a size past what a container holds).
constexpr std::string_view kOutOfMemory = "out of memory";

// Runs body and returns why it failed as one input file, or the listing,
// can fail: a RunFailure, or memory running out. Empty when it did not.
template <typename Body>
std::optional<std::string> FailureOf(Body&& body) {
  try {
    body();
  } catch (const RunFailure& e) {
    return e.what();
  } catch (const std::bad_alloc&) {
    return std::string(kOutOfMemory);
  } catch (const std::length_error&) {
    return std::string(kOutOfMemory);
  }
  return std::nullopt;
}

// The bare names of a run's input files, in listing order.
using InputList = std::vector<std::string>;

// The input files among listing, or nothing when there are too many.
std::optional<InputList> CollectInputList(const Listing& listing) {
  InputList inputList;
  for (const DirEntry& entry : listing) {
    if (!IsInputFile(entry)) continue;
    if (static_cast<int>(inputList.size()) == kMaxInputFiles) return std::nullopt;
    inputList.emplace_back(entry.name);
  }
  return inputList;
}

// Writes the lines of one input file after its heading, as the scan of the
// file hands out its names and block ends.
class InputLines {
 public:
  InputLines(CompanionChecker& checker, ReportFile& report, RunProgress& progress,
             const StopRequest& stop)
      : checker_(checker), report_(report), progress_(progress), stop_(stop) {}

  void Name(std::string_view name, int64_t offset) {
    stop_.Check();
    ++names_;
    const NameVerdict& verdict = checker_.CheckCompanions(name);
    if (verdict.excluded) return;
    progress_.ShowName(name);
    progress_.NameReported(name, offset, verdict);
    report_.Write(name);
    report_.WriteLine(verdict.markerText);
  }

  void BlockEnd(int32_t regionOffset, std::string_view lengthText, int32_t length) {
    progress_.BlockReported(regionOffset, length);
    report_.WriteNumber(regionOffset);
    report_.Write(lengthText);
    report_.WriteNumber(length);
    report_.EndLine();
  }

  // The names handed out so far, excluded ones too.
  int64_t names() const { return names_; }

 private:
  int64_t names_ = 0;
  CompanionChecker& checker_;
  ReportFile& report_;
  RunProgress& progress_;
  const StopRequest& stop_;
};

// Writes the lines of one input file, read and scanned on this thread.
// Throws RunFailure when the file cannot be processed to its end.
void ReportInputFile(const Directory& folder, const std::string& fileName, InputScanner& input,
                     size_t maxNameSize, InputLines& lines) {
  const auto onName = [&](std::string_view name) { lines.Name(name, input.nameOffset()); };
  const auto onBlockEnd = [&](int32_t regionOffset, std::string_view lengthText, int32_t length) {
    lines.BlockEnd(regionOffset, lengthText, length);
  };
  // Longer names are refused whatever their other bytes: the scanner need not
  // keep more of them.
  input.ScanFile(folder, fileName, onName, onBlockEnd, maxNameSize);
}

// Whether a run that has read bytesRead bytes holding names names gains by
// offering help.
bool WorthHelping(const RunHelpers& helpers, int64_t names, int64_t bytesRead) {
  const int64_t minBytes = helpers.MinBytesPerName();
  return minBytes == 0 || (bytesRead > 0 && names * minBytes <= bytesRead);
}

// Lets helpers go before what they read leaves, however the run ends.
struct CloseWhenDone {
  std::shared_ptr<SharedReading>& shared;
  ~CloseWhenDone() {
    if (shared) shared->Close();
  }
};

// listedAbsent: a listing just read holds no report file.
ReportFile CreateReport(const Directory& folder, const std::string& folderPath,
                        const ReportDestination& destination, bool listedAbsent) {
  // Writing nothing, it fails nothing: no message names it.
  if (destination.kind == ReportDestination::Kind::kNone) return ReportFile(NoFile{}, "");
  std::string display = ReportDisplayPath(folderPath, destination);
  switch (destination.kind) {
    case ReportDestination::Kind::kPath:
      return ReportFile(destination.path, std::move(display), [&](const FileLocation& target) {
        return ReportTargetProblem(folder, target);
      });
    case ReportDestination::Kind::kStandardOutput:
      return ReportFile(StandardOutput{}, std::move(display));
    case ReportDestination::Kind::kNone:  // returned above
    case ReportDestination::Kind::kFolder:
      break;
  }
  return ReportFile(folder, kReportFileName, std::move(display), listedAbsent);
}

}  // namespace

bool IsInputFile(const DirEntry& entry) {
  return entry.kind == EntryKind::kRegular && !entry.hidden &&
         EndsWithIgnoringAsciiCase(entry.name, kInputSuffix);
}

void RunReport(RunProgress& progress, const std::string& folderPath, size_t readPieceSize) {
  RunReport(progress, folderPath, ReportDestination{}, readPieceSize);
}

namespace {

Directory OpenRunFolder(const std::string& folderPath) {
  std::string whyNot;
  Directory folder = Directory::Open(folderPath, &whyNot);
  if (!folder.valid()) throw FolderNotOpened("cannot open folder " + folderPath + ": " + whyNot);
  return folder;
}

void RunReportIn(RunProgress& progress, const Directory& folder, const std::string& folderPath,
                 SharedListing listed, const ReportDestination& destination, size_t readPieceSize,
                 RunHelpers* helpers) {
  const StopRequest& stop =
      progress.stopRequest() != nullptr ? *progress.stopRequest() : StopRequest::Never();
  // Asked to stop before it starts, the run deletes nothing.
  stop.Check();
  const bool listedAbsent = listed && std::ranges::none_of(*listed, [](const DirEntry& entry) {
                              return entry.name == kReportFileName;
                            });
  ReportFile report = CreateReport(folder, folderPath, destination, listedAbsent);

  SharedListing listing;
  std::optional<InputList> inputList;
  std::optional<CompanionChecker> checker;
  std::optional<InputScanner> input;
  const std::optional<std::string> listFailure = FailureOf([&] {
    listing = listed ? std::move(listed) : Share(folder.List());
    inputList = CollectInputList(*listing);
    if (!inputList) {
      progress.InputListFailed("more than " + std::to_string(kMaxInputFiles) + " input files");
    } else if (!inputList->empty()) {
      // The folder is listed once; the companion check works from the same listing.
      checker.emplace(folder, std::move(listing));
      if (progress.WantsFoundFiles()) {
        checker->OnFileFound([&](const FoundFile& file) { progress.FileFound(file); });
      }
      input.emplace(readPieceSize, stop, [&progress] { progress.ReadingPiece(); });
    }
  });
  if (listFailure) {
    inputList.reset();
    progress.InputListFailed(*listFailure);
  }

  if (!inputList || inputList->empty()) {
    progress.InputListed(0);
    report.WriteLine(kErrorLine);
  } else {
    // Helpers read and scan files ahead while this thread reports in order.
    std::shared_ptr<SharedReading> shared;
    const CloseWhenDone closeWhenDone{shared};
    progress.InputListed(static_cast<int>(inputList->size()));
    InputLines lines(*checker, report, progress, stop);
    const auto onName = [&](std::string_view name, int64_t offset) { lines.Name(name, offset); };
    const auto onBlockEnd = [&](int32_t regionOffset, std::string_view lengthText, int32_t length) {
      lines.BlockEnd(regionOffset, lengthText, length);
    };
    for (size_t i = 0; i < inputList->size(); ++i) {
      stop.Check();
      const std::string& fileName = (*inputList)[i];
      if (helpers != nullptr && !shared && inputList->size() - i > 1 &&
          WorthHelping(*helpers, lines.names(), input->bytesRead()) && helpers->Idle()) {
        try {
          shared = std::make_shared<SharedReading>(folder, *inputList, i, checker->MaxNameSize(),
                                                   readPieceSize, stop);
          helpers->Offer(shared);
        } catch (const std::bad_alloc&) {
          shared.reset();  // alone, then
        }
      }
      progress.InputStarted(fileName);
      report.EndLine();
      report.Write(kHeadingMark);
      report.Write(fileName);
      report.WriteLine(kHeadingMark);
      // Memory running out fails only the file at hand: what it held is
      // freed by the time the next one starts.
      const std::optional<std::string> failure = FailureOf([&] {
        if (!shared || shared->ClaimForRun(i)) {
          ReportInputFile(folder, fileName, *input, checker->MaxNameSize(), lines);
        } else {
          shared->Replay(i, onName, onBlockEnd);
        }
      });
      if (failure) {
        report.WriteLine(kErrorLine);
        progress.InputFailed(fileName, *failure);
      }
      progress.InputDone(fileName, failure.has_value());
    }
  }
  // Stopped after its last name, the run still leaves no report.
  stop.Check();
  report.Close();
}

}  // namespace

void RunReport(RunProgress& progress, const std::string& folderPath,
               const ReportDestination& destination, size_t readPieceSize, RunHelpers* helpers) {
  RunReportIn(progress, OpenRunFolder(folderPath), folderPath, nullptr, destination, readPieceSize,
              helpers);
}

void RunReport(RunProgress& progress, const Directory& folder, const std::string& folderPath,
               SharedListing listing, const ReportDestination& destination, size_t readPieceSize,
               RunHelpers* helpers) {
  RunReportIn(progress, folder, folderPath, std::move(listing), destination, readPieceSize,
              helpers);
}

void RunReport(RunProgress& progress, const std::string& folderPath, const FileIdentity& seen,
               const ReportDestination& destination, size_t readPieceSize, RunHelpers* helpers) {
  const Directory folder = OpenRunFolder(folderPath);
  std::optional<FileIdentity> identity;
  try {
    identity = folder.Identity();
  } catch (const RunFailure& e) {
    throw FolderNotOpened("cannot open folder " + folderPath + ": " + e.what());
  }
  if (*identity != seen) {
    throw FolderNotOpened("cannot open folder " + folderPath + ": " + std::string(kFolderReplaced));
  }
  RunReportIn(progress, folder, folderPath, nullptr, destination, readPieceSize, helpers);
}

std::string ReportDisplayPath(const std::string& folder, const ReportDestination& destination) {
  switch (destination.kind) {
    case ReportDestination::Kind::kPath:
      return destination.path;
    case ReportDestination::Kind::kStandardOutput:
      return "standard output";
    case ReportDestination::Kind::kNone:
    case ReportDestination::Kind::kFolder:
      break;
  }
  return ReportPath(folder);
}

std::string ReportPath(const std::string& folder) { return JoinPath(folder, kReportFileName); }

std::string JoinPath(std::string_view folder, std::string_view name) {
  const char separator = SeparatorFor(folder);
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  if (folder != ".") {
    path = folder;
    const bool driveAlone = kPathSeparator == '\\' && path.size() == 2 && path[1] == ':';
    if (!driveAlone && !path.ends_with('/') && !path.ends_with(kPathSeparator)) path += separator;
  }
  path += name;
  if (separator != '/') std::ranges::replace(path, '/', separator);
  return path;
}

char SeparatorFor(std::string_view folder) {
  if (kPathSeparator == '/' || (folder.find(kPathSeparator) == std::string_view::npos &&
                                folder.find('/') != std::string_view::npos)) {
    return '/';
  }
  return kPathSeparator;
}

void RunReport(RunProgress& progress) { RunReport(progress, "."); }

}  // namespace strings

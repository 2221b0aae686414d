// 3do-strings-cli: writes the reports for folders, or a tree of them,
// without a window.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "cli/json.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "cli/tree.h"
#include "report/directory.h"
#include "report/errors.h"
#include "report/platform.h"
#include "report/report_file.h"
#include "report/run.h"

namespace strings {
namespace {

constexpr const char* kProgram = "3do-strings-cli";
// The project's version, from the build.
constexpr const char* kVersion = STRINGS_VERSION;
constexpr const char* kUsage =
    "Usage: 3do-strings-cli [OPTIONS] [DIR...]\n"
    "Writes DIR/strings.txt: for every name in the string blocks of DIR's .3do\n"
    "files, which of name.3do, name.mip and name.srb exist in DIR.\n"
    "DIR defaults to the current folder. Folders are reported in the order of\n"
    "their paths' bytes.\n"
    "\n"
    "  -r, --recursive    report on every folder under each DIR (DIR included)\n"
    "                     that holds a .3do file; hidden folders and links to\n"
    "                     folders are not entered, other folders are left alone\n"
    "  -j, --jobs N       report on N folders at a time (default: one per core);\n"
    "                     the output and the reports do not depend on N\n"
    "      --missing      print PATH:OFFSET: NAME for each name without any\n"
    "                     companion file (OFFSET in hexadecimal)\n"
    "      --unused       print each .mip and .srb file of a reported folder that\n"
    "                     no lookup of the run found\n"
    "      --json         print JSON Lines instead of the summary (see json.md)\n"
    "  -o, --output FILE  write the report to FILE instead of DIR/strings.txt;\n"
    "                     - for standard output (one DIR, without -r)\n"
    "      --help         show this help and exit\n"
    "      --version      show the version and exit\n"
    "\n"
    "Each failed input file gets a line FILE: REASON on standard error; the\n"
    "report records it with its error line.\n"
    "\n"
    "Exit status:\n"
    "  0  every report was written (input files that could not be read are\n"
    "     recorded in it)\n"
    "  1  a report could not be deleted, created or written, or the output\n"
    "     could not be printed\n"
    "  2  usage error\n"
    "  3  --missing or --unused found something (every report was written)\n"
    "  4  the input files of a folder could not be collected: it could not be\n"
    "     opened or listed, or it holds more than 32766 (its report holds the\n"
    "     error line alone)\n"
    "When several apply, the first of 1, 4, 3 wins.\n"
    "\n"
    "Examples:\n"
    "  3do-strings-cli models                write models/strings.txt\n"
    "  3do-strings-cli -r -j 4 game          every folder of models under game\n"
    "  3do-strings-cli -r --missing game     list names whose files are missing\n"
    "  3do-strings-cli -r --unused game      list textures no model names\n"
    "  3do-strings-cli -r --json game >r.jl  the same facts for programs\n"
    "  3do-strings-cli -o - /media/cd        print the report of a read-only CD\n";

constexpr int kExitWritten = 0;
constexpr int kExitReportFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitFound = 3;
constexpr int kExitInputsNotCollected = 4;

// A job's text goes to the ordered output in pieces of about this size.
constexpr size_t kPieceSize = size_t{64} << 10;
// The live line's count of names is brought up to date every this many names.
constexpr unsigned kNamesPerTick = 4096;

// Lookups match these endings with ASCII case ignored, so --unused does too.
constexpr std::string_view kUnusedKinds[] = {".mip", ".srb"};

// "0x" and value in lowercase hexadecimal.
std::string Hex(int64_t value) {
  char text[24] = "0x";
  const auto end = std::to_chars(text + 2, text + sizeof text, value, 16).ptr;
  return std::string(text, end);
}

// The companions of a verdict by their extensions, as a JSON list.
void AppendCompanions(std::string& out, const NameVerdict& verdict) {
  out += '[';
  bool first = true;
  for (size_t row = 0; row < kCompanionKinds.size(); ++row) {
    if ((verdict.found >> row & 1) == 0) continue;
    if (!first) out += ',';
    first = false;
    out += '"';
    out += kCompanionKinds[row].marker.substr(1);
    out += '"';
  }
  out += ']';
}

struct FolderResult {
  bool reportFailed = false;
  bool inputsNotCollected = false;
  int inputFiles = 0;
  int failed = 0;
  long long names = 0;
  long long withoutCompanions = 0;
  // For --unused: the files lookups found, and the folder's own .mip and
  // .srb files when its inputs were reported; paths as the user types them.
  std::vector<std::string> found;
  std::vector<std::string> candidates;
};

// One folder's run, printing what it learns into its slot.
class FolderJob final : public RunProgress {
 public:
  FolderJob(const CliOptions& options, const TreeFolder& folder, size_t slot, OrderedOutput& output,
            FolderResult& result)
      : options_(options),
        folder_(folder.path),
        seen_(folder.identity),
        slot_(slot),
        output_(output),
        result_(result) {}

  void Run(const std::string& problem);

  void ShowName(std::string_view name) override {
    ++result_.names;
    if (!output_.live()) return;
    lastName_.assign(name.size() > kProgressNameKept ? name.substr(name.size() - kProgressNameKept)
                                                     : name);
    if (++sinceTick_ >= kNamesPerTick) Tick();
  }
  void InputListed(int count) override {
    result_.inputFiles = count;
    output_.AddFilesListed(count);
    if (slot_ == 0) {
      output_.Draw(lastName_);
    } else {
      output_.Tick(lastName_);
    }
  }
  void InputListFailed(std::string_view why) override { listFailure_ = why; }
  void InputStarted(std::string_view fileName) override { file_ = JoinPath(folder_, fileName); }
  void NameReported(std::string_view name, int64_t offset, const NameVerdict& verdict) override {
    // A reported name's verdict finds nothing exactly when it shows the no-match text.
    const bool none = verdict.found == 0;
    if (none) ++result_.withoutCompanions;
    if (options_.json || (none && options_.missing)) PrintName(name, offset, verdict, none);
  }
  // The name's record or --missing line; kept out of NameReported, which
  // runs for every name.
  [[gnu::noinline]] void PrintName(std::string_view name, int64_t offset,
                                   const NameVerdict& verdict, bool none) {
    if (options_.json) {
      JsonObject record(Text(Stream::kOut));
      record.Bytes("record", "name")
          .Bytes("file", file_)
          .Number("offset", offset)
          .Bytes("name", name);
      AppendCompanions(record.Raw("companions"), verdict);
      record.End();
    } else if (none && options_.missing) {
      std::string& out = Text(Stream::kOut);
      out += file_;
      out += ':';
      out += Hex(offset);
      out += ": ";
      out += name;
      out += '\n';
    }
    Flush(false);
  }
  void BlockReported(int32_t regionOffset, int32_t length) override {
    if (!options_.json) return;
    JsonObject(Text(Stream::kOut))
        .Bytes("record", "block")
        .Bytes("file", file_)
        .Number("region_offset", regionOffset)
        .Number("length", length)
        .End();
    Flush(false);
  }
  bool WantsFoundFiles() const override { return options_.unused; }
  void FileFound(std::string_view relativePath) override {
    std::string path(relativePath);
    std::ranges::replace(path, '/', kPathSeparator);
    result_.found.push_back(JoinPath(folder_, path));
  }
  void InputFailed(std::string_view fileName, std::string_view why) override {
    failure_ = FailureReason(fileName, why);
    std::string& err = Text(Stream::kErr);
    err += file_;
    err += ": ";
    err += failure_;
    err += '\n';
  }
  void InputDone(std::string_view, bool failed) override {
    if (failed) ++result_.failed;
    if (options_.json) {
      JsonObject record(Text(Stream::kOut));
      record.Bytes("record", "input").Bytes("path", file_).Bool("failed", failed);
      if (failed) record.Bytes("why", failure_);
      record.End();
    }
    failure_.clear();
    Flush(false);
    output_.AddFileDone();
    Tick();
  }

 private:
  // The job's text for stream, after any text for the other stream.
  std::string& Text(Stream stream) {
    if (stream != stream_ && !text_.empty()) Flush(true);
    stream_ = stream;
    return text_;
  }
  void Flush(bool always) {
    if (text_.empty() || (!always && text_.size() < kPieceSize)) return;
    output_.Write(slot_, stream_, text_);
    text_.clear();
  }
  void Tick() {
    output_.AddNames(result_.names - namesCounted_);
    namesCounted_ = result_.names;
    sinceTick_ = 0;
    output_.Tick(lastName_);
  }
  void Summary(const std::string& reportPath, bool written, const std::string& error);
  void CollectCandidates();

  const CliOptions& options_;
  const std::string& folder_;
  // The folder that was found at folder_: nothing else is reported on.
  const std::optional<FileIdentity>& seen_;
  const size_t slot_;
  OrderedOutput& output_;
  FolderResult& result_;
  std::string text_;
  Stream stream_ = Stream::kOut;
  std::string file_;     // the input file being reported, as the user types it
  std::string failure_;  // why it failed
  std::string listFailure_;
  std::string lastName_;
  unsigned sinceTick_ = 0;
  long long namesCounted_ = 0;
};

void FolderJob::Run(const std::string& problem) {
  ReportDestination destination;
  if (options_.haveOutput) {
    destination.kind = options_.output == "-" ? ReportDestination::Kind::kStandardOutput
                                              : ReportDestination::Kind::kPath;
    destination.path = options_.output;
  }
  const std::string reportPath = ReportDisplayPath(folder_, destination);
  // Not opening a folder is the run's failure to collect its inputs, not
  // the report's.
  const auto notCollected = [&](const std::string& error) {
    result_.inputsNotCollected = true;
    Text(Stream::kErr) += std::string(kProgram) + ": " + error + "\n";
    Summary(reportPath, false, error);
  };
  if (!problem.empty()) return notCollected(problem);
  try {
    if (seen_) {
      RunReport(*this, folder_, *seen_, destination);
    } else {
      RunReport(*this, folder_, destination);
    }
  } catch (const FolderNotOpened& e) {
    return notCollected(e.what());
  } catch (const std::exception& e) {
    // A ReportError, or no memory left for this folder.
    result_.reportFailed = true;
    Text(Stream::kErr) += std::string(kProgram) + ": " + e.what() + "\n";
    Summary(reportPath, false, e.what());
    return;
  }
  if (!listFailure_.empty()) result_.inputsNotCollected = true;
  Summary(reportPath, true, listFailure_);
  if (options_.unused && listFailure_.empty() && result_.inputFiles > 0) CollectCandidates();
}

void FolderJob::Summary(const std::string& reportPath, bool written, const std::string& error) {
  if (options_.json) {
    JsonObject record(Text(Stream::kOut));
    record.Bytes("record", "folder")
        .Bytes("path", folder_)
        .Bytes("report", reportPath)
        .Bool("written", written)
        .Number("input_files", result_.inputFiles);
    if (!error.empty()) record.Bytes("error", error);
    record.End();
  } else if (written) {
    // With the report on standard output, the summary keeps out of its way.
    std::string& text =
        Text(options_.haveOutput && options_.output == "-" ? Stream::kErr : Stream::kOut);
    text += "wrote " + reportPath + ": ";
    if (!error.empty()) {
      text += error + "; the report holds the error line alone\n";
    } else if (result_.inputFiles == 0) {
      text += "no .3do file; the report holds the error line alone\n";
    } else {
      text += std::to_string(result_.inputFiles) + " input files, " +
              std::to_string(result_.names) + " names reported, " + std::to_string(result_.failed) +
              " failed\n";
    }
  }
  Flush(true);
}

void FolderJob::CollectCandidates() {
  std::vector<DirEntry> listing;
  try {
    const Directory folder = Directory::Open(folder_);
    if (!folder.valid() || (seen_ && folder.Identity() != *seen_)) return;
    listing = folder.List();
  } catch (const RunFailure&) {
    return;  // gone since its run: nothing of it to call unused
  }
  std::vector<std::string> names;
  for (const DirEntry& entry : listing) {
    if (entry.kind != EntryKind::kRegular || entry.hidden) continue;
    for (const std::string_view kind : kUnusedKinds) {
      if (EndsWithIgnoringAsciiCase(entry.name, kind)) names.push_back(entry.name);
    }
  }
  std::ranges::sort(names);
  for (const std::string& name : names) result_.candidates.push_back(JoinPath(folder_, name));
}

int Report(const CliOptions& options) {
  const std::vector<TreeFolder> folders = FindFolders(options.folders, options.recursive);
  const size_t count = folders.size();
  std::FILE* terminal = IsTerminal(stderr) ? stderr : nullptr;
  // One slot per folder, and one for what closes the run.
  OrderedOutput output(count + 1, stdout, stderr, terminal);
  std::vector<FolderResult> results(count);

  std::atomic<size_t> next = 0;
  const auto work = [&] {
    for (size_t slot; (slot = next++) < count;) {
      FolderJob job(options, folders[slot], slot, output, results[slot]);
      job.Run(folders[slot].problem);
      output.AddFolderDone();
      output.Finish(slot);
    }
  };
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t jobs = std::min<size_t>(options.jobs > 0 ? options.jobs : cores, count);
  if (jobs <= 1) {
    work();
  } else {
    std::vector<std::jthread> workers;
    for (size_t k = 0; k < jobs; ++k) workers.emplace_back(work);
  }

  bool reportFailed = false;
  bool inputsNotCollected = false;
  int reported = 0;
  int inputFiles = 0;
  int failed = 0;
  long long names = 0;
  long long withoutCompanions = 0;
  std::unordered_set<std::string> found;
  for (FolderResult& result : results) {
    reportFailed |= result.reportFailed;
    inputsNotCollected |= result.inputsNotCollected;
    if (!result.reportFailed && !result.inputsNotCollected) ++reported;
    inputFiles += result.inputFiles;
    failed += result.failed;
    names += result.names;
    withoutCompanions += result.withoutCompanions;
    for (std::string& path : result.found) found.insert(std::move(path));
    result.found = {};
  }
  std::string closing;
  long long unused = 0;
  for (const FolderResult& result : results) {
    for (const std::string& path : result.candidates) {
      if (found.contains(path)) continue;
      ++unused;
      if (options.json) {
        JsonObject(closing).Bytes("record", "unused").Bytes("path", path).End();
      } else {
        closing += path + "\n";
      }
    }
  }
  const int status = reportFailed         ? kExitReportFailed
                     : inputsNotCollected ? kExitInputsNotCollected
                     : (options.missing && withoutCompanions > 0) || (options.unused && unused > 0)
                         ? kExitFound
                         : kExitWritten;
  if (options.json) {
    JsonObject(closing)
        .Bytes("record", "totals")
        .Number("folders", reported)
        .Number("input_files", inputFiles)
        .Number("names", names)
        .Number("names_without_companions", withoutCompanions)
        .Number("unused_files", unused)
        .Number("failed_files", failed)
        .Number("exit_status", status)
        .End();
  } else if (options.recursive || options.folders.size() > 1) {
    closing += std::to_string(reported) + " folders, " + std::to_string(inputFiles) +
               " input files, " + std::to_string(names) + " names, " +
               std::to_string(withoutCompanions) + " without companions, " +
               std::to_string(unused) + " unused files, " + std::to_string(failed) + " failed\n";
  }
  output.Write(count, Stream::kOut, closing);
  output.ClearLine();
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    // The reports are whole, but a script reading the output would miss it.
    std::fprintf(stderr, "%s: %s\n", kProgram,
                 SystemMessage("cannot write to standard output", errno).c_str());
    return kExitReportFailed;
  }
  return status;
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "%s: %s (try '%s --help')\n", kProgram, message.c_str(), kProgram);
  return kExitUsage;
}

}  // namespace
}  // namespace strings

int main(int argc, char** argv) {
#ifdef SIGPIPE
  // A reader that goes away (| head) must not end the run halfway through a
  // report: writes to it fail instead, and the exit status says so.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  const strings::CliOptions options = strings::ParseCliOptions(argc, argv);
  if (options.flag == "--help") {
    std::fputs(strings::kUsage, stdout);
    return strings::kExitWritten;
  }
  if (options.flag == "--version") {
    std::printf("%s %s\n", strings::kProgram, strings::kVersion);
    return strings::kExitWritten;
  }
  if (!options.error.empty()) return strings::UsageError(options.error);
  return strings::Report(options);
}

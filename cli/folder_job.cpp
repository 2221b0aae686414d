#include "cli/folder_job.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "cli/json.h"
#include "cli/progress.h"
#include "cli/quote.h"
#include "cli/subfolder_hint.h"
#include "cli/usage.h"
#include "cli/wording.h"
#include "report/ascii.h"
#include "report/directory.h"
#include "report/errors.h"
#include "report/platform.h"
#include "report/report_file.h"
#include "report/run.h"
#include "tree/candidates.h"

namespace strings {

namespace {

// A job's text goes to the ordered output in pieces of about this size.
constexpr size_t kPieceSize = size_t{64} << 10;
// The live line's count of names is brought up to date every this many names.
constexpr unsigned kNamesPerTick = 4096;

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

// Room kept for the names of a small folder's own textures that its lookups
// find: most find a few.
constexpr size_t kOwnFoundReserved = 16;

// One folder's run, printing what it learns into its slot.
class FolderJob final : public RunProgress {
 public:
  FolderJob(const CliOptions& options, const TreeFolder& folder, size_t slot, OrderedOutput& output,
            Printer& printer, FolderResult& result, RunHelpers* helpers, const StopRequest* stop)
      : helpers_(helpers),
        stop_(stop),
        options_(options),
        folder_(folder.path),
        seen_(folder.identity),
        slot_(slot),
        output_(output),
        printer_(printer),
        result_(result) {}

  void Run(TreeFolder& folder);

  const StopRequest* stopRequest() const override { return stop_; }

  void ShowName(std::string_view name) override {
    ++result_.names;
    if (!printer_.live()) return;
    lastName_.assign(name.size() > kProgressNameKept ? name.substr(name.size() - kProgressNameKept)
                                                     : name);
    if (++sinceTick_ >= kNamesPerTick) Tick();
  }
  void InputListed(int count) override {
    result_.inputFiles = count;
    printer_.AddFilesListed(count);
    if (slot_ == 0) {
      printer_.Draw(lastName_);
    } else {
      printer_.Tick(lastName_);
    }
  }
  void InputListFailed(std::string_view why) override { listFailure_ = why; }
  void InputStarted(std::string_view fileName) override {
    // Most files print nothing: their paths are made when first wanted.
    fileName_.assign(fileName);
    file_.clear();
    shownFile_.clear();
  }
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
          .Bytes("file", File())
          .Number("offset", offset)
          .Bytes("name", name);
      AppendCompanions(record.Raw("companions"), verdict);
      record.End();
    } else if (none && options_.missing) {
      std::string& out = Text(Stream::kOut);
      out += ShownFile();
      out += ':';
      out += Hex(offset);
      out += ": ";
      AppendQuoted(out, name);
      out += '\n';
    }
    Flush(false);
  }
  void BlockReported(int32_t regionOffset, int32_t length) override {
    if (!options_.json) return;
    JsonObject(Text(Stream::kOut))
        .Bytes("record", "block")
        .Bytes("file", File())
        .Number("region_offset", regionOffset)
        .Number("length", length)
        .End();
    Flush(false);
  }
  bool WantsFoundFiles() const override { return options_.unused; }
  void FileFound(const FoundFile& file) override {
    // What a link leads to may be any file: it is matched by its identity.
    if (file.link) NoteLinkTarget(file.relativePath);
    if (!IsUnusedKind(file.name)) return;
    // A file of the folder itself is struck off its own candidates here;
    // only what lies in subfolders waits for the other folders' runs.
    if (!file.inSubfolder) {
      ownFound_.emplace_back(file.name);
      return;
    }
    if (!file.folder) {
      return Withhold("the identity of a folder that " + folder_ +
                      "'s models name could not be told");
    }
    Kept().found.push_back({*file.folder, std::string(file.name)});
  }
  void InputFailed(std::string_view fileName, std::string_view why) override {
    failure_ = FailureReason(fileName, why);
    // Its names past the failure were never looked up.
    Withhold(File() + " was not read to its end");
    std::string& err = Text(Stream::kErr);
    err += ShownFile();
    err += ": ";
    AppendEscaped(err, failure_);
    err += '\n';
  }
  void InputDone(std::string_view, bool failed) override {
    if (failed) ++result_.failed;
    if (options_.json) {
      JsonObject record(Text(Stream::kOut));
      record.Bytes("record", "input").Bytes("path", File()).Bool("failed", failed);
      if (failed) record.Bytes("why", failure_);
      record.End();
    }
    failure_.clear();
    Flush(false);
    printer_.AddFileDone();
    Tick();
  }

 private:
  // Notes why --unused cannot be sure of this folder and its subfolders,
  // unless it noted a reason before.
  void Withhold(std::string why) {
    if (options_.unused && result_.withheld.empty()) result_.withheld = std::move(why);
  }
  // Keeps the identity of what the link at relativePath leads to.
  void NoteLinkTarget(std::string_view relativePath) {
    if (!options_.unused) return;
    std::optional<FileIdentity> target;
    if (handle_ != nullptr) target = handle_->EntryIdentity(std::string(relativePath));
    if (!target) {
      return Withhold("a link that " + folder_ + "'s models name could not be followed");
    }
    Kept().linkTargets.push_back(*target);
  }
  // What --unused keeps of the folder to the end, made when first needed.
  UnusedCandidates& Kept() {
    if (!result_.unused) result_.unused = std::make_unique<UnusedCandidates>();
    return *result_.unused;
  }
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
    printer_.AddNames(result_.names - namesCounted_);
    namesCounted_ = result_.names;
    sinceTick_ = 0;
    printer_.Tick(lastName_);
  }
  // ran: the run over the folder went to its end (and wrote its report,
  // unless --no-report); error: why the report holds the error line alone.
  void Summary(const std::string& reportPath, bool ran, const std::string& error);

  RunHelpers* const helpers_;
  const StopRequest* const stop_;
  // The folder, open, when it was found so.
  const Directory* handle_ = nullptr;
  const CliOptions& options_;
  const std::string& folder_;
  // The folder that was found at folder_: nothing else is reported on.
  const std::optional<FileIdentity>& seen_;
  const size_t slot_;
  OrderedOutput& output_;
  Printer& printer_;
  FolderResult& result_;
  std::string text_;
  Stream stream_ = Stream::kOut;
  // The input file being reported: its name, then its path as the user
  // types it and as lines of text show it, each empty until first wanted.
  const std::string& File() {
    if (file_.empty()) file_ = JoinPath(folder_, fileName_);
    return file_;
  }
  const std::string& ShownFile() {
    if (shownFile_.empty()) shownFile_ = Quoted(File());
    return shownFile_;
  }

  std::string fileName_;
  std::string file_;
  std::string shownFile_;
  std::string failure_;  // why it failed
  std::string listFailure_;
  // Names of the folder's own .mip and .srb files found, each once.
  std::vector<std::string> ownFound_;
  std::string lastName_;
  unsigned sinceTick_ = 0;
  long long namesCounted_ = 0;
};

void FolderJob::Run(TreeFolder& folder) {
  const std::string& problem = folder.problem;
  result_.identity = folder.identity;
  handle_ = folder.handle.get();
  ReportDestination destination;
  if (options_.noReport) {
    destination.kind = ReportDestination::Kind::kNone;
  } else if (options_.haveOutput) {
    destination.kind = options_.output == "-" ? ReportDestination::Kind::kStandardOutput
                                              : ReportDestination::Kind::kPath;
    destination.path = options_.output;
  }
  // No line of a run that writes no report names one.
  const std::string reportPath =
      options_.noReport ? std::string() : ReportDisplayPath(folder_, destination);
  // A folder whose models were not all read to their end may use any file
  // of its own and of its subfolders.
  const auto unchecked = [&] { Withhold(folder_ + " was not checked to its end"); };
  // Not opening a folder is the run's failure to collect its inputs, not
  // the report's.
  const auto notCollected = [&](const std::string& error) {
    result_.inputsNotCollected = true;
    unchecked();
    Text(Stream::kErr) += std::string(kProgram) + ": " + QuotedIn(error, folder_) + "\n";
    Summary(reportPath, false, error);
  };
  if (!problem.empty()) return notCollected(problem);
  // A listing comes with the folder's handle, through which the run reads it.
  const SharedListing listing = folder.handle ? std::move(folder.listing) : nullptr;
  // --unused looks at the folder as its run does: through the listing the
  // run reads, or else one of its own afterwards. A large folder's
  // candidates are sorted by another worker while the folder runs, when one
  // is free by then; a small folder's after the run, when its lookups left
  // some.
  std::shared_ptr<CandidateSort> candidateSort;
  if (options_.unused && listing) {
    if (listing->size() >= kSortAsideFrom && helpers_ != nullptr) {
      candidateSort = std::make_shared<CandidateSort>(listing);
      try {
        helpers_->Offer(candidateSort);
      } catch (const std::bad_alloc&) {
        // Sorted here, then.
      }
    } else {
      ownFound_.reserve(std::min<size_t>(listing->size(), kOwnFoundReserved));
    }
  }
  bool ran = false;
  try {
    if (folder.handle) {
      RunReport(*this, *folder.handle, folder_, listing, destination, kReadPieceSize, helpers_);
    } else if (seen_) {
      RunReport(*this, folder_, *seen_, destination, kReadPieceSize, helpers_);
    } else {
      RunReport(*this, folder_, destination, kReadPieceSize, helpers_);
    }
    ran = true;
  } catch (const RunStopped&) {
    throw;  // nothing more is said of the folder
  } catch (const FolderNotOpened& e) {
    notCollected(e.what());
  } catch (const ReaderGone&) {
    // The report went to standard output, whose reader wants no more of it.
    printer_.NoteReaderGone();
    return;
  } catch (const TooManyOpenFiles& e) {
    // The run's own failure, not the report's nor an input file's.
    result_.reportFailed = true;
    unchecked();
    const std::string error = folder_ + ": " + e.what();
    Text(Stream::kErr) += std::string(kProgram) + ": " + QuotedIn(error, folder_) + "\n";
    Summary(reportPath, false, error);
  } catch (const std::bad_alloc&) {
    result_.reportFailed = true;
    unchecked();
    const std::string error = folder_ + ": out of memory";
    Text(Stream::kErr) += std::string(kProgram) + ": " + QuotedIn(error, folder_) + "\n";
    Summary(reportPath, false, error);
  } catch (const std::exception& e) {
    // A ReportError.
    result_.reportFailed = true;
    unchecked();
    Text(Stream::kErr) += std::string(kProgram) + ": " + QuotedIn(e.what(), reportPath) + "\n";
    if (dynamic_cast<const ReportNotCreated*>(&e) != nullptr) {
      Text(Stream::kErr) += ReportNotCreatedHint(options_);
    }
    Summary(reportPath, false, e.what());
  }
  if (ran) {
    result_.withoutModels = listFailure_.empty() && result_.inputFiles == 0;
    if (!listFailure_.empty()) {
      result_.inputsNotCollected = true;
      Withhold("the input files of " + folder_ + " were not collected");
    }
    Summary(reportPath, true, listFailure_);
  }
  // A folder without models uses nothing of its own; one that could not be
  // checked has its candidates counted, though not listed.
  if (!options_.unused || (result_.inputFiles == 0 && result_.withheld.empty())) return;
  std::optional<NameList> candidates;
  std::vector<std::string> withoutAnsiForm;
  try {
    if (candidateSort) {
      candidates = candidateSort->Result(withoutAnsiForm);
    } else if (listing) {
      size_t bytes = 0;
      std::vector<SortKey> keys = CandidateKeys(*listing, withoutAnsiForm, bytes);
      // Each file is found once: as many found as there are candidates are all.
      candidates = ownFound_.size() < keys.size() ? SortListed(*listing, std::move(keys), bytes)
                                                  : NameList();
    } else {
      const Directory opened = Directory::Open(folder_);
      if (!opened.valid() || (seen_ && opened.Identity() != *seen_)) {
        return Withhold(folder_ + " changed during the run");
      }
      candidates = SortedCandidates(opened.List(), withoutAnsiForm);
    }
  } catch (const RunFailure&) {
    return Withhold(folder_ + " changed during the run");
  } catch (const TooManyOpenFiles&) {
    return Withhold(folder_ + " could not be listed again");
  } catch (const std::bad_alloc&) {
    return Withhold(folder_ + ": out of memory");
  }
  // The folder's own files that its own lookups found, sought in the
  // sorted candidates: a few lookups among a million files cost little.
  NameList& names = *candidates;
  for (const std::string& found : ownFound_) {
    size_t low = 0;
    size_t high = names.size();
    while (low < high) {
      const size_t middle = low + (high - low) / 2;
      if (names[middle] < found) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    if (low < names.size() && names[low] == found) names.Drop(low);
  }
  // Kept to the end only when some are left; the rest is freed here, on
  // the worker.
  if (names.left() > 0) {
    UnusedCandidates& kept = Kept();
    kept.candidateFolder = JoinPath(folder_, "");
    kept.candidates = std::move(names);
  }
  // Unused, as no name of any model can name them, read or not; but a path
  // of one in the ANSI bytes printed would lead to no file, or, where '?'
  // matches any character (del), to other files: told on stderr, not listed.
  for (const std::string& name : withoutAnsiForm) {
    std::string& err = Text(Stream::kErr);
    AppendQuoted(err, JoinPath(folder_, name));
    err += ": unused, not listed: ";
    err += kNoAnsiForm;
    err += '\n';
    ++result_.unusedWithoutAnsiForm;
  }
  Flush(true);
}

void FolderJob::Summary(const std::string& reportPath, bool ran, const std::string& error) {
  if (options_.json) {
    JsonObject record(Text(Stream::kOut));
    record.Bytes("record", "folder").Bytes("path", folder_);
    if (!options_.noReport) record.Bytes("report", reportPath);
    record.Bool("written", ran && !options_.noReport).Number("input_files", result_.inputFiles);
    if (!error.empty()) record.Bytes("error", error);
    record.End();
  } else if (ran) {
    // The summary keeps out of the way of a report on standard output, and
    // of findings there.
    const bool findingsOnly = options_.reportOnStdout || options_.missing || options_.unused;
    std::string& text = Text(findingsOnly ? Stream::kErr : Stream::kOut);
    const char* const errorLineAlone =
        options_.noReport ? "" : "; the report holds the error line alone";
    text += options_.noReport ? "checked " : "wrote ";
    AppendQuoted(text, options_.noReport ? folder_ : reportPath);
    text += ": ";
    if (!error.empty()) {
      AppendEscaped(text, error);
      text += errorLineAlone;
      text += "\n";
    } else if (result_.inputFiles == 0) {
      text += std::string("no .3do file") + errorLineAlone;
      if (!options_.recursive) text += SubfolderHint(FindModelSubfolders(folder_));
      text += "\n";
    } else {
      // Written in place: a line for every folder of a tree.
      AppendCounted(text, result_.inputFiles, "input file", "input files");
      text += ", ";
      AppendCounted(text, result_.names, "name", "names");
      text += " reported, ";
      text += std::to_string(result_.failed);
      text += " failed\n";
    }
  }
  Flush(true);
}

}  // namespace

void RunFolderJob(const CliOptions& options, TreeFolder& folder, size_t slot, OrderedOutput& output,
                  Printer& printer, FolderResult& result, RunHelpers* helpers,
                  const StopRequest* stop) {
  FolderJob job(options, folder, slot, output, printer, result, helpers, stop);
  job.Run(folder);
}

}  // namespace strings

// The report run: the whole job of the program.
#ifndef STRINGS_REPORT_RUN_H_
#define STRINGS_REPORT_RUN_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "report/companions.h"
#include "report/stop_request.h"

namespace strings {

// A run holds at most this many input files: it counts them with a 16-bit
// signed index that must also reach one past the last.
inline constexpr int kMaxInputFiles = 32766;
// Input files are the regular files whose names end in this, ASCII case ignored.
inline constexpr std::string_view kInputSuffix = ".3do";

// Whether a listing's entry is an input file: visible, regular, named *.3do.
bool IsInputFile(const DirEntry& entry);

// Input files are read through a buffer of this size, whatever their length:
// large enough that the reads cost little, small enough that each piece is
// scanned while it is still in cache.
inline constexpr size_t kReadPieceSize = size_t{256} << 10;

// What a front end learns while a run goes on. Every call is made on the
// run's thread and must not throw.
class RunProgress {
 public:
  virtual ~RunProgress() = default;
  // Called for every name line, just before it is written.
  virtual void ShowName(std::string_view name) = 0;
  // Called once the input list is collected, before the first input file;
  // count is 0 when the folder holds none or the list could not be collected.
  virtual void InputListed(int count) { (void)count; }
  // Called just before InputListed(0) when the list could not be collected:
  // too many input files, or the folder could not be listed. why says which.
  virtual void InputListFailed(std::string_view why) { (void)why; }
  // Called before each input file's heading is written.
  virtual void InputStarted(std::string_view fileName) { (void)fileName; }
  // Called for every name line, right after ShowName: the file offset of the
  // name's first byte and its verdict (never an excluded one).
  virtual void NameReported(std::string_view name, int64_t offset, const NameVerdict& verdict) {
    (void)name;
    (void)offset;
    (void)verdict;
  }
  // Called for every block summary line.
  virtual void BlockReported(int32_t regionOffset, int32_t length) {
    (void)regionOffset;
    (void)length;
  }
  // Whether the run should call FileFound: finding out costs a little per name.
  virtual bool WantsFoundFiles() const { return false; }
  // Called once per run for each file that a companion lookup found (the
  // lookup's first match, whether or not its ending counts).
  virtual void FileFound(const FoundFile& file) { (void)file; }
  // Called just before InputDone(fileName, true), with why the file failed.
  virtual void InputFailed(std::string_view fileName, std::string_view why) {
    (void)fileName;
    (void)why;
  }
  // Called after each input file, with whether it failed.
  virtual void InputDone(std::string_view fileName, bool failed) {
    (void)fileName;
    (void)failed;
  }
  // Called before each piece of an input file that the run's own thread
  // reads (kReadPieceSize bytes at most), just before it checks its stop
  // request: a front end that shares the run's thread answers its own events
  // here, also inside a long file with no name to show. Not called for the
  // files that helpers or a read-ahead thread make ready.
  virtual void ReadingPiece() {}
  // The request that stops the run (report/stop_request.h), or null for
  // none: asked once, as the run starts. REQUIRES: it outlives the run.
  virtual const StopRequest* stopRequest() const { return nullptr; }
};

// Work that a run hands to other threads: reading and scanning some of its
// input files while the run's own thread checks the names and writes the
// report, in order.
class HelpWanted {
 public:
  virtual ~HelpWanted() = default;
  // Reads and scans files of the run on the calling thread while any are
  // left for it; returns once none is, and at once after the run ended.
  virtual void Help() noexcept = 0;
  // Whether Help may still find work.
  virtual bool Wanted() const noexcept = 0;
};

// Threads that may help runs, such as a CLI's workers that have no folder
// of their own left.
class RunHelpers {
 public:
  virtual ~RunHelpers() = default;
  // Whether a thread waits for work now: a run offers some only then, as
  // offering costs more than a small folder's run.
  virtual bool Idle() const noexcept = 0;
  // A run offers work only once the files it read held fewer names than
  // one per this many bytes (0: from its first file on). A name that a
  // helper finds costs the run more to take over than to find itself, so
  // help pays where reading and scanning outweigh the names.
  virtual int64_t MinBytesPerName() const noexcept { return 256; }
  // Hands work to the threads, which may call work->Help() at any time,
  // also after the run has ended. Throws std::bad_alloc; the run then goes
  // on alone.
  virtual void Offer(std::shared_ptr<HelpWanted> work) = 0;
};

// Writes the report "strings.txt" for the .3do files of folder, replacing any
// earlier one, and returns once it is closed. An input file that cannot be
// processed gets the report's error line and the run goes on. Input files are
// read through one buffer of readPieceSize bytes; the report does not depend
// on it.
// The report is whole or absent: the earlier one is deleted as the run
// starts, and the new one is written under a temporary name and put in
// place once whole (OutputFile). A run that ends otherwise (an exception,
// a stop) removes its temporary file and leaves no report, unless a write
// of the report failed, which puts it in place as far as it was written.
// Throws ReportError when the report cannot be deleted, created or written,
// or the folder cannot be opened: ReportNotCreated when the report cannot be
// deleted or created, FolderNotOpened when the folder cannot be opened. No input is read before the
// report is created, and the run stops at the first failed write.
// Throws TooManyOpenFiles, and stops at once, when no handle is left to open
// a file or folder with (an input file, a folder of a lookup, the report):
// no input file gets the error line for it.
// Throws RunStopped once progress.stopRequest() is requested, as soon as
// the run next looks (stop_request.h); nothing is deleted when it is
// requested before the run starts. REQUIRES: readPieceSize >= 1.
void RunReport(RunProgress& progress, const std::string& folder,
               size_t readPieceSize = kReadPieceSize);

// Where a run writes its report.
struct ReportDestination {
  enum class Kind {
    kFolder,          // strings.txt in the folder, deleted and created anew
    kPath,            // the file at path, replaced whole (see RunReport)
    kStandardOutput,  // the process's standard output
    kNone,            // nowhere: the run checks, and creates or deletes nothing
  };
  Kind kind = Kind::kFolder;
  std::string path;  // for kPath
};

// As above, with the report written to destination: the same bytes. The
// report is created before the folder is listed, whatever the destination.
// A kPath destination is the file the user chose (OutputFile's): its
// folder is opened once, and a file that ReportTargetProblem refuses there
// is not created: ReportNotCreated, with the reason. Standard output, and a
// kPath file that is no regular file, are written directly, not whole or
// absent. With helpers, a run with two input
// files or more to go offers the reading and scanning of some of them once
// a helper is idle and the files read so far hold few names for their size
// (RunHelpers::MinBytesPerName); the report and the progress calls are the
// same.
void RunReport(RunProgress& progress, const std::string& folder,
               const ReportDestination& destination, size_t readPieceSize = kReadPieceSize,
               RunHelpers* helpers = nullptr);

// Why a run refuses a folder that is no longer the one seen.
inline constexpr std::string_view kFolderReplaced = "replaced since it was found";

// As above, over the folder at path folder only while it is the folder whose
// identity is seen: when a link or another folder has taken its place, the
// run throws FolderNotOpened ("cannot open folder <folder>: " kFolderReplaced)
// and writes nothing.
void RunReport(RunProgress& progress, const std::string& folder, const FileIdentity& seen,
               const ReportDestination& destination, size_t readPieceSize = kReadPieceSize,
               RunHelpers* helpers = nullptr);

// As above, over folder, open already: the folder at path folderPath, as
// messages name it. With listing (not null), the folder's listing read just
// before, the run reads it rather than listing the folder again, while
// others may read it too; the report is then created after the listing was
// read, not before.
// REQUIRES: folder.valid().
void RunReport(RunProgress& progress, const Directory& folder, const std::string& folderPath,
               SharedListing listing, const ReportDestination& destination,
               size_t readPieceSize = kReadPieceSize, RunHelpers* helpers = nullptr);

// The same, over the working directory.
void RunReport(RunProgress& progress);

// How messages name the report of a run over folder written to destination:
// ReportPath(folder) for kFolder and kNone, the path for kPath, "standard
// output".
std::string ReportDisplayPath(const std::string& folder, const ReportDestination& destination);

// Where a run over folder writes its report, as the run names it in errors:
// JoinPath(folder, "strings.txt").
std::string ReportPath(const std::string& folder);

// The path of name inside folder as the user would type it: name alone in
// ".", else joined with SeparatorFor(folder); a '\' there also takes the
// place of any '/' in folder and name. On Windows a drive alone ("D:", the
// drive's current folder) is joined without one: "D:name".
std::string JoinPath(std::string_view folder, std::string_view name);

// The separator of the paths built on folder, as the user would type them.
// Windows takes both: '/' when folder holds '/' alone, else '\'. Elsewhere
// '/'.
char SeparatorFor(std::string_view folder);

}  // namespace strings

#endif  // STRINGS_REPORT_RUN_H_

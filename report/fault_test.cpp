// Faults on the real file system: entries that are not regular files, input
// files that change after the listing, oversized inputs, a report that
// cannot be replaced or written, and names that try to leave the folder.
// Bad input must give an error line or a ReportError, never a crash, a hang
// or a report that looks complete.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "report/errors.h"
#include "report/lookup_name.h"
#include "report/platform.h"
#include "report/run.h"
#include "report/shared_reading.h"
#include "report/test_folder.h"

// ---- memory that runs out: this binary's operator new ---------------------

namespace {

// While set, every allocation of kFailingAllocationSize bytes or more throws
// std::bad_alloc, as it does when memory runs out.
std::atomic<bool> allocationsFail{false};
constexpr std::size_t kFailingAllocationSize = 1024;

}  // namespace

[[gnu::noinline]] void* operator new(std::size_t size) {
  if (size >= kFailingAllocationSize && allocationsFail.load(std::memory_order_relaxed)) {
    throw std::bad_alloc();
  }
  for (;;) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}
// The library's other forms of new and delete end in these. Not inlined,
// so that the compiler never sees free() meet a pointer from operator new.
[[gnu::noinline]] void operator delete(void* block) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace strings {
namespace {

using testing::Block;
using testing::kNoMatch;
using testing::Names;
using testing::RecordingProgress;
using testing::TempFolder;

// Long enough for any run here even under sanitizers; only a hang reaches it.
constexpr unsigned kHangSeconds = 120;
// The report lines of a file holding Block(Names({"abc"})).
const std::string kAbcLines = "abc===> No matching files found!\r\n 12 00000005 5 \r\n";
const std::string kErrorLines = "there was an error!\r\n";

// The summary line of a block at offset 0 whose length field holds length.
std::string SummaryLine(int32_t length) {
  char text[40];
  std::snprintf(text, sizeof text, " 12 %08X %d \r\n", static_cast<unsigned>(length), length);
  return text;
}

// Kills the test process (SIGALRM) when the scope outlives kHangSeconds.
class HangGuard {
 public:
  HangGuard() { ::alarm(kHangSeconds); }
  ~HangGuard() { ::alarm(0); }
};

// The lines after each heading, by input file name. Test names hold no CR LF.
std::map<std::string, std::string> Sections(const std::string& report) {
  std::map<std::string, std::string> sections;
  std::string* current = nullptr;
  size_t start = 0;
  while (start < report.size()) {
    size_t end = report.find("\r\n", start);
    if (end == std::string::npos) end = report.size();
    const std::string line = report.substr(start, end - start);
    start = end + 2;
    // Only separators are empty: an empty name is never reported.
    if (line.empty()) continue;
    if (line.size() >= 6 && line.starts_with("***") && line.ends_with("***")) {
      current = &sections[line.substr(3, line.size() - 6)];
    } else if (current != nullptr) {
      *current += line + "\r\n";
    }
  }
  return sections;
}

// Which entries of one folder get opened and read, seen by the kernel.
class FileWatch {
 public:
  explicit FileWatch(const std::string& folder) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_ACCESS) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FileWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // Takes in the events so far.
  void Drain() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) return;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const std::string name = event->len > 0 ? std::string(event->name) : std::string();
        if (event->mask & IN_Q_OVERFLOW) overflowed = true;
        if ((event->mask & IN_OPEN) && name.empty()) folderOpened = true;
        if ((event->mask & IN_OPEN) && !name.empty()) opened.insert(name);
        if (event->mask & IN_ACCESS) read.insert(name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  std::set<std::string> opened, read;
  bool folderOpened = false;
  bool overflowed = false;

 private:
  int fd_ = -1;
};

void MakeSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path) << path;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  ::close(fd);
}

// A sparse file: no blocks are written.
void MakeSparse(const std::string& path, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::ftruncate(fd, size), 0) << std::strerror(errno);
  ::close(fd);
}

// Entries named *.3do that are no regular files: never input files, never
// companions, never opened, and the run never blocks on them.
TEST(FaultTest, EntriesThatAreNoRegularFilesAreNeverListedOrOpened) {
  TempFolder folder;
  folder.Write("good.3do",
               Block(Names({"fifo", "socket", "folder", "dangling", "dirlink", "abc"})));
  folder.MakeLink("link.3do", "good.3do");
  folder.MakeFifo("fifo.3do");
  MakeSocket(folder / "socket.3do");
  folder.MakeFolder("folder.3do");
  folder.MakeLink("dangling.3do", "nowhere.3do");
  folder.MakeLink("dirlink.3do", "folder.3do");
  folder.MakeLink("fifolink.3do", "fifo.3do");
  FileWatch watch(folder.path());
  if (!watch.ok()) GTEST_SKIP() << "inotify is not available";

  RecordingProgress progress;
  {
    HangGuard guard;
    RunReport(progress, folder.path());
  }
  watch.Drain();

  const std::string names = "fifo" + std::string(kNoMatch) + "\r\nsocket" + std::string(kNoMatch) +
                            "\r\nfolder" + std::string(kNoMatch) + "\r\ndangling" +
                            std::string(kNoMatch) + "\r\ndirlink" + std::string(kNoMatch) +
                            "\r\nabc" + std::string(kNoMatch) + "\r\n" + SummaryLine(41);
  const std::map<std::string, std::string> expected = {{"good.3do", names}, {"link.3do", names}};
  EXPECT_EQ(Sections(folder.Read("strings.txt")), expected);
  EXPECT_EQ(progress.listed, 2);
  EXPECT_FALSE(watch.overflowed);
  EXPECT_TRUE(watch.read.contains("good.3do")) << "the watch sees nothing";
  for (const char* odd :
       {"fifo.3do", "socket.3do", "folder.3do", "dangling.3do", "dirlink.3do", "fifolink.3do"}) {
    EXPECT_FALSE(watch.opened.contains(odd)) << odd;
  }
}

TEST(FaultTest, FolderWithOnlyEntriesThatAreNoRegularFilesReportsTheErrorLineAlone) {
  TempFolder folder;
  folder.MakeFifo("fifo.3do");
  MakeSocket(folder / "socket.3do");
  folder.MakeFolder("folder.3do");
  folder.MakeLink("dangling.3do", "nowhere");
  RecordingProgress progress;
  {
    HangGuard guard;
    RunReport(progress, folder.path());
  }
  EXPECT_EQ(folder.Read("strings.txt"), kErrorLines);
  EXPECT_EQ(progress.listed, 0);
  EXPECT_TRUE(progress.done.empty());
}

// The file processed second is changed while the first is done, after the
// listing: it fails alone, the run goes on and ends normally.
TEST(FaultTest, InputThatChangesAfterTheListingFailsAlone) {
  struct Change {
    const char* what;
    std::function<void(const TempFolder&, const std::string&)> apply;
  };
  const auto replace = [](auto make) {
    return [make](const TempFolder& folder, const std::string& name) {
      ASSERT_EQ(::unlink((folder / name).c_str()), 0);
      make(folder, name);
    };
  };
  std::vector<Change> changes = {
      {"deleted", replace([](const TempFolder&, const std::string&) {})},
      {"replaced by a folder",
       replace([](const TempFolder& f, const std::string& n) { f.MakeFolder(n); })},
      {"replaced by a FIFO",
       replace([](const TempFolder& f, const std::string& n) { f.MakeFifo(n); })},
      {"replaced by a socket",
       replace([](const TempFolder& f, const std::string& n) { MakeSocket(f / n); })},
      {"replaced by a dangling link",
       replace([](const TempFolder& f, const std::string& n) { f.MakeLink(n, "nowhere"); })},
      {"replaced by a link to a folder", replace([](const TempFolder& f, const std::string& n) {
         f.MakeFolder("dir");
         f.MakeLink(n, "dir");
       })},
      {"emptied", [](const TempFolder& f, const std::string& n) { f.Write(n, ""); }},
      {"grown past 2 GiB",
       [](const TempFolder& f, const std::string& n) { MakeSparse(f / n, off_t{1} << 31); }},
  };
  if (::geteuid() != 0) {
    // Root reads whatever the mode bits say.
    changes.push_back({"made unreadable", [](const TempFolder& f, const std::string& n) {
                         ASSERT_EQ(::chmod((f / n).c_str(), 0), 0);
                       }});
  }

  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    TempFolder folder;
    folder.Write("a.3do", Block(Names({"abc"})));
    folder.Write("b.3do", Block(Names({"abc"})));
    std::string victim;
    RecordingProgress progress;
    progress.onDone = [&](std::string_view done) {
      if (!victim.empty()) return;
      victim = done == "a.3do" ? "b.3do" : "a.3do";
      change.apply(folder, victim);
    };
    {
      HangGuard guard;
      RunReport(progress, folder.path());
    }
    ASSERT_FALSE(victim.empty());
    const std::string first = victim == "a.3do" ? "b.3do" : "a.3do";
    const std::map<std::string, std::string> expected = {{first, kAbcLines}, {victim, kErrorLines}};
    EXPECT_EQ(Sections(folder.Read("strings.txt")), expected);
    const std::vector<std::pair<std::string, bool>> done = {{first, false}, {victim, true}};
    EXPECT_EQ(progress.done, done);
  }
}

// Sizes past what a signed 32-bit offset can reach fail from the size alone;
// 2^32 + 20 would look like 20 bytes to a size cut to 32 bits.
TEST(FaultTest, InputLongerThan2GiBFailsWithoutBeingRead) {
  for (const off_t size : {off_t{INT32_MAX} + 1, (off_t{1} << 32) + 20, off_t{1} << 40}) {
    SCOPED_TRACE(size);
    TempFolder folder;
    MakeSparse(folder / "big.3do", size);
    folder.Write("small.3do", Block(Names({"abc"})));
    FileWatch watch(folder.path());
    if (!watch.ok()) GTEST_SKIP() << "inotify is not available";
    RecordingProgress progress;
    RunReport(progress, folder.path());
    watch.Drain();
    const std::map<std::string, std::string> expected = {{"big.3do", kErrorLines},
                                                         {"small.3do", kAbcLines}};
    EXPECT_EQ(Sections(folder.Read("strings.txt")), expected);
    EXPECT_TRUE(watch.read.contains("small.3do")) << "the watch sees nothing";
    EXPECT_FALSE(watch.read.contains("big.3do"));
  }
}

TEST(FaultTest, ReportThatCannotBeReplacedStopsTheRunBeforeAnyInputIsRead) {
  struct Case {
    const char* what;
    std::function<void(const TempFolder&)> make;
    const char* reason;
    bool keepsFile;
  };
  const Case cases[] = {
      {"a folder named strings.txt", [](const TempFolder& f) { f.MakeFolder("strings.txt"); },
       "cannot delete", false},
      {"a folder named strings.txt that holds a file",
       [](const TempFolder& f) {
         f.MakeFolder("strings.txt");
         f.Write("strings.txt/keep", "x");
       },
       "cannot delete", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    folder.Write("a.3do", Block(Names({"abc"})));
    c.make(folder);
    FileWatch watch(folder.path());
    if (!watch.ok()) GTEST_SKIP() << "inotify is not available";
    RecordingProgress progress;
    try {
      RunReport(progress, folder.path());
      ADD_FAILURE() << "no ReportError";
    } catch (const ReportError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("strings.txt"), std::string::npos) << e.what();
    }
    watch.Drain();
    EXPECT_EQ(progress.listed, -1);
    EXPECT_FALSE(watch.opened.contains("a.3do"));
    if (c.keepsFile) {
      EXPECT_EQ(folder.Read("strings.txt/keep"), "x");
    }
  }
}

TEST(FaultTest, FolderThatDoesNotExistIsAReportError) {
  TempFolder folder;
  RecordingProgress progress;
  EXPECT_THROW(RunReport(progress, folder / "missing"), ReportError);
  EXPECT_FALSE(folder.Exists("missing"));
}

// Whatever stands at strings.txt is replaced, never written through.
TEST(FaultTest, ReportIsNeverWrittenThroughWhatHeldItsName) {
  struct Case {
    const char* what;
    std::function<void(const TempFolder& folder, const TempFolder& elsewhere)> make;
  };
  const Case cases[] = {
      {"a link to a file elsewhere",
       [](const TempFolder& f, const TempFolder& e) { f.MakeLink("strings.txt", e / "precious"); }},
      {"a link to a file that is not there yet",
       [](const TempFolder& f, const TempFolder& e) { f.MakeLink("strings.txt", e / "new"); }},
      {"a FIFO", [](const TempFolder& f, const TempFolder&) { f.MakeFifo("strings.txt"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder, elsewhere;
    elsewhere.Write("precious", "keep me");
    folder.Write("a.3do", Block(Names({"abc"})));
    c.make(folder, elsewhere);
    RecordingProgress progress;
    {
      HangGuard guard;
      RunReport(progress, folder.path());
    }
    EXPECT_EQ(folder.Read("strings.txt"), "\r\n***a.3do***\r\n" + kAbcLines);
    struct stat st;
    ASSERT_EQ(::lstat((folder / "strings.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(elsewhere.Read("precious"), "keep me");
    EXPECT_FALSE(elsewhere.Exists("new"));
  }
}

// Names that would reach outside the folder are refused (the file's error
// line) or find nothing; the folder above is never listed nor opened.
TEST(FaultTest, NamesNeverLookOutsideTheFolder) {
  TempFolder outer;
  for (const char* name : {"x.3do", "x.mip", "x.srb"}) outer.Write(name, "x");
  outer.MakeFolder("work");
  const std::string work = outer / "work";
  const auto write = [&](const std::string& name, std::string_view bytes) {
    const int fd = ::open((work + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  };
  ASSERT_EQ(::mkdir((work + "/sub").c_str(), 0777), 0);
  write("sub/y.mip", "x");
  ASSERT_EQ(::symlink("..", (work + "/up").c_str()), 0);
  ASSERT_EQ(::symlink(outer.path().c_str(), (work + "/outside").c_str()), 0);

  struct Case {
    std::string name;
    std::string marker;  // empty: refused
  };
  const std::vector<Case> cases = {
      {"../x", ""},
      {"..\\x", ""},
      {"/etc/x", ""},
      {"/x", ""},
      {"\\x", ""},
      {"\\\\server\\share\\x", ""},
      {"a/../../x", ""},
      {"./../x", ""},
      {"sub/../../x", ""},
      {"..", std::string(kNoMatch)},  // the hidden file "...3do" and the like
      {"sub/..", std::string(kNoMatch)},
      {"up/x", std::string(kNoMatch)},
      {"UP\\x", std::string(kNoMatch)},
      {"outside/x", std::string(kNoMatch)},
      {"...", std::string(kNoMatch)},
      {"x", std::string(kNoMatch)},
      {"sub/y", ":mip"},
      {".\\sub\\\\y", ":mip"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    write("in" + std::to_string(i) + ".3do", Block(Names({"abc", cases[i].name})));
  }
  FileWatch watch(outer.path());
  if (!watch.ok()) GTEST_SKIP() << "inotify is not available";

  RecordingProgress progress;
  RunReport(progress, work);
  watch.Drain();

  const std::string report = [&] {
    std::ifstream in(work + "/strings.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  const std::map<std::string, std::string> sections = Sections(report);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string abc = "abc" + std::string(kNoMatch) + "\r\n";
    const std::string expected = c.marker.empty()
                                     ? abc + kErrorLines
                                     : abc + c.name + c.marker + "\r\n" +
                                           SummaryLine(static_cast<int32_t>(c.name.size()) + 6);
    const auto found = sections.find("in" + std::to_string(i) + ".3do");
    ASSERT_NE(found, sections.end()) << c.name;
    EXPECT_EQ(found->second, expected) << c.name;
  }
  EXPECT_FALSE(watch.overflowed);
  EXPECT_TRUE(watch.opened.contains("work")) << "the watch sees nothing";
  EXPECT_FALSE(watch.folderOpened) << "the folder above was opened";
  for (const char* name : {"x.3do", "x.mip", "x.srb"}) EXPECT_FALSE(watch.opened.contains(name));
}

TEST(FaultTest, MoreThan32766InputFilesIsAFailedListing) {
  constexpr int kLimit = 32766;  // written out, so that a changed constant shows
  TempFolder folder;
  for (int i = 0; i < kLimit; ++i) {
    std::string name = std::to_string(i);
    name += ".3do";
    const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  RecordingProgress full;
  RunReport(full, folder.path());
  EXPECT_EQ(full.listed, kLimit);
  EXPECT_EQ(full.done.size(), static_cast<size_t>(kLimit));

  folder.Write("one-more.3do", Block(Names({"abc"})));
  FileWatch watch(folder.path());
  if (!watch.ok()) GTEST_SKIP() << "inotify is not available";
  RecordingProgress over;
  RunReport(over, folder.path());
  watch.Drain();
  EXPECT_EQ(folder.Read("strings.txt"), kErrorLines);
  EXPECT_EQ(over.listed, 0);
  EXPECT_TRUE(over.done.empty());
  EXPECT_FALSE(watch.overflowed);
  for (const std::string& name : watch.opened) {
    EXPECT_FALSE(name.ends_with(".3do")) << name << " was opened";
  }
}

// Makes large allocations fail while one input file is processed.
class MemoryRunsOutIn : public RecordingProgress {
 public:
  explicit MemoryRunsOutIn(std::string victim) : victim_(std::move(victim)) {}
  ~MemoryRunsOutIn() override { allocationsFail = false; }

  void InputStarted(std::string_view fileName) override { allocationsFail = fileName == victim_; }
  void InputFailed(std::string_view fileName, std::string_view why) override {
    allocationsFail = false;
    RecordingProgress::InputFailed(fileName, why);
  }
  void InputDone(std::string_view fileName, bool failed) override {
    allocationsFail = false;
    RecordingProgress::InputDone(fileName, failed);
  }

 private:
  std::string victim_;
};

// Memory that runs out while one file is processed (here: a name carried
// into the next block, 2000 bytes to keep) fails that file alone; the files
// before and after it and the report are whole.
TEST(FaultTest, MemoryRunningOutFailsOnlyTheFileAtHand) {
  TempFolder folder;
  folder.Write("a.3do", Block(Names({"abc"})));
  folder.Write("b.3do",
               Block(Names({"ok"})) + Block(std::string(2000, 'n')) + Block(Names({"never"})));
  folder.Write("c.3do", Block(Names({"abc"})));
  MemoryRunsOutIn progress("b.3do");
  RunReport(progress, folder.path());
  const std::string okLines =
      "ok" + std::string(kNoMatch) + "\r\n 12 00000004 4 \r\n" + kErrorLines;
  const std::map<std::string, std::string> expected = {
      {"a.3do", kAbcLines}, {"b.3do", okLines}, {"c.3do", kAbcLines}};
  EXPECT_EQ(Sections(folder.Read("strings.txt")), expected);
  const std::vector<std::pair<std::string, std::string>> failures = {{"b.3do", "out of memory"}};
  EXPECT_EQ(progress.failures, failures);
  EXPECT_EQ(progress.done.size(), 3u);
}

// The run hands the scanner the longest name a lookup accepts: with a limit
// of 100 bytes, the name of 2000 that runs from one block into the next is
// kept to 101 bytes and refused when it ends, and nothing of 1024 bytes or
// more is allocated for it, in pieces of any size.
TEST(FaultTest, NamesAreKeptOnlyToTheLongestLookup) {
  constexpr size_t kMaxNameSize = 100;
  TempFolder folder;
  const std::string name(2000, 'n');
  folder.Write("b.3do", Block(Names({"ok"})) + Block(name.substr(0, 1500)) +
                            Block(name.substr(1500) + '\0') + Block(Names({"never"})));
  LimitRelativePathSizeForTesting(kMaxNameSize + kLookupExtensionSize);
  for (size_t pieceSize : {size_t{7}, size_t{4096}, kReadPieceSize}) {
    MemoryRunsOutIn progress("b.3do");
    RunReport(progress, folder.path(), pieceSize);
    const std::string okLines = "ok" + std::string(kNoMatch) +
                                "\r\n 12 00000004 4 \r\n 27 000005DD 1501 \r\n" + kErrorLines;
    EXPECT_EQ(folder.Read("strings.txt"), "\r\n***b.3do***\r\n" + okLines)
        << "pieces of " << pieceSize;
    const std::vector<std::pair<std::string, std::string>> failures = {
        {"b.3do",
         "name \"" + name.substr(0, 80) + "...\" refused: the path looked up is too long"}};
    EXPECT_EQ(progress.failures, failures) << "pieces of " << pieceSize;
  }
  LimitRelativePathSizeForTesting(SIZE_MAX);
}

// ---- the report cannot be written: in a child process ------------------------

struct ChildResult {
  int exitCode = -1;  // -1: killed by a signal
  std::string out;
};

constexpr int kChildSkip = 77;

// Runs body in a child process, which is killed when it hangs. body's text
// comes back as out; it exits kChildSkip to have the test skipped.
ChildResult RunInChild(const std::function<std::string(int& exitCode)>& body) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    ::alarm(kHangSeconds);
    int exitCode = 0;
    std::string out;
    try {
      out = body(exitCode);
    } catch (const std::exception& e) {
      out = std::string("uncaught: ") + e.what();
      exitCode = 3;
    }
    for (size_t done = 0; done < out.size();) {
      const ssize_t wrote = ::write(pipeFds[1], out.data() + done, out.size() - done);
      if (wrote <= 0) break;
      done += static_cast<size_t>(wrote);
    }
    ::_exit(exitCode);
  }
  ::close(pipeFds[1]);
  ChildResult result;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, got);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

// In a child: a mount namespace of its own with a tmpfs of `size` on dir.
// Returns an empty string, or why it cannot be had.
std::string MountTinyTmpfs(const std::string& dir, const std::string& size) {
  if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("private mounts: ") + std::strerror(errno);
  }
  const std::string options = "size=" + size + ",mode=0777";
  if (::mount("none", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    return std::string("mount tmpfs: ") + std::strerror(errno);
  }
  return {};
}

// Fills the file system that holds path until a write fails.
void FillUp(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  const std::string chunk(4096, 'f');
  while (::write(fd, chunk.data(), chunk.size()) > 0) {
  }
  while (::write(fd, chunk.data(), 1) > 0) {
  }
  ::close(fd);
}

// Input files whose report is far larger than they are: each name of two
// bytes gives a line of some 35.
void WriteManyNames(const std::string& dir, int files, int namesPerFile) {
  std::string region;
  for (int i = 0; i < namesPerFile; ++i) region += std::to_string(i) + '\0';
  const std::string bytes = Block(region);
  for (int f = 0; f < files; ++f) {
    const std::string path = dir + "/f" + std::to_string(f) + ".3do";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      std::perror(path.c_str());
      ::_exit(4);
    }
    ::close(fd);
  }
}

// Runs the report over dir in this (child) process and tells what happened:
// "ReportError: <what>" ("ReportNotCreated: <what>" when the report could not
// be deleted or created), then "listed <n> done <n> opened <n>".
std::string RunAndTell(const std::string& dir) {
  FileWatch watch(dir);
  RecordingProgress progress;
  std::string told;
  try {
    RunReport(progress, dir);
    told = "completed";
  } catch (const ReportNotCreated& e) {
    told = std::string("ReportNotCreated: ") + e.what();
  } catch (const ReportError& e) {
    told = std::string("ReportError: ") + e.what();
  }
  watch.Drain();
  int inputsOpened = 0;
  for (const std::string& name : watch.opened) inputsOpened += name.ends_with(".3do");
  return told + "\nlisted " + std::to_string(progress.listed) + " done " +
         std::to_string(progress.done.size()) + " opened " +
         (watch.ok() ? std::to_string(inputsOpened) : std::string("?"));
}

// A full disk, mid-run and at the closing flush: the run stops at the failed
// write with a ReportError and opens no input file after it.
TEST(FaultTest, FullDiskStopsTheRunWithAReportError) {
  struct Case {
    const char* what;
    int files, namesPerFile;
    bool fillUp;
    std::string told;
  };
  // 8 files of 3000 names: the first file's lines alone outgrow the 64 KiB
  // left, so the run stops within file 1 or 2; a full disk with one name
  // fails only when the report is closed, after every file is done.
  const Case cases[] = {
      {"mid-run", 8, 3000, false,
       "ReportError: cannot write {dir}/strings.txt: No space left on device\n"},
      {"at the end", 2, 1, true,
       "ReportError: cannot write {dir}/strings.txt: No space left on device\n"
       "listed 2 done 2 opened 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder mountPoint;
    const ChildResult child = RunInChild([&](int& exitCode) -> std::string {
      const std::string why = MountTinyTmpfs(mountPoint.path(), "256k");
      if (!why.empty()) {
        exitCode = kChildSkip;
        return why;
      }
      WriteManyNames(mountPoint.path(), c.files, c.namesPerFile);
      if (c.fillUp) FillUp(mountPoint / "filler");
      return RunAndTell(mountPoint.path());
    });
    if (child.exitCode == kChildSkip) GTEST_SKIP() << "no tmpfs to fill: " << child.out;
    ASSERT_EQ(child.exitCode, 0) << child.out;
    std::string told = c.told;
    told.replace(told.find("{dir}"), 5, mountPoint.path());
    EXPECT_TRUE(child.out.starts_with(told)) << child.out;
    if (c.fillUp) continue;
    // The run stopped inside file done + 1: that file and those before it
    // were opened, none after.
    int listed = 0, done = 0, opened = 0;
    ASSERT_EQ(std::sscanf(child.out.c_str() + child.out.find("listed"),
                          "listed %d done %d opened %d", &listed, &done, &opened),
              3)
        << child.out;
    EXPECT_EQ(listed, c.files);
    EXPECT_LT(done, c.files);
    EXPECT_EQ(opened, done + 1);
  }
}

// The same through a file size limit, which needs no mount: the write
// fails with EFBIG once the report reaches the limit.
TEST(FaultTest, WriteFailureMidRunStopsTheRunWithAReportError) {
  TempFolder folder;
  WriteManyNames(folder.path(), 8, 3000);
  const ChildResult child = RunInChild([&](int&) -> std::string {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {16 * 1024, 16 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return RunAndTell(folder.path());
  });
  ASSERT_EQ(child.exitCode, 0) << child.out;
  EXPECT_TRUE(child.out.starts_with("ReportError: cannot write " + folder.path() +
                                    "/strings.txt: File too large\nlisted 8 done 0 opened 1"))
      << child.out;
  EXPECT_EQ(folder.Read("strings.txt").size(), 16u * 1024);
}

// A read-only folder: the old report cannot be deleted, a new one not created.
TEST(FaultTest, ReadOnlyFolderIsAReportErrorBeforeAnyInputIsRead) {
  for (const bool oldReport : {true, false}) {
    SCOPED_TRACE(oldReport ? "old report present" : "no old report");
    TempFolder folder;
    folder.Write("a.3do", Block(Names({"abc"})));
    if (oldReport) folder.Write("strings.txt", "old");
    const ChildResult child = RunInChild([&](int& exitCode) -> std::string {
      if (::unshare(CLONE_NEWNS) != 0 ||
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount(folder.path().c_str(), folder.path().c_str(), nullptr, MS_BIND, nullptr) != 0 ||
          ::mount(nullptr, folder.path().c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                  nullptr) != 0) {
        exitCode = kChildSkip;
        return std::strerror(errno);
      }
      return RunAndTell(folder.path());
    });
    if (child.exitCode == kChildSkip) GTEST_SKIP() << "no read-only mount: " << child.out;
    ASSERT_EQ(child.exitCode, 0) << child.out;
    const std::string verb = oldReport ? "delete" : "create";
    EXPECT_EQ(child.out, "ReportNotCreated: cannot " + verb + " " + folder.path() +
                             "/strings.txt: Read-only file system\nlisted -1 done 0 opened 0");
    if (oldReport) {
      EXPECT_EQ(folder.Read("strings.txt"), "old");
    }
  }
}

// Lookups through many subfolders, at any depth, under a handle limit far
// below their number: the run keeps what each folder's listing says, not its
// handle.
TEST(FaultTest, LookupsThroughManySubfoldersWorkUnderALowHandleLimit) {
  TempFolder folder;
  constexpr int kFolders = 300;
  std::string first, second, want;
  for (int i = 0; i < kFolders; ++i) {
    const std::string sub = "d" + std::to_string(i);
    folder.MakeFolder(sub);
    folder.MakeFolder(sub + "/deep");
    folder.Write(sub + "/deep/x.mip", "");
    (i < kFolders / 2 ? first : second) += sub + "/deep/x" + '\0';
  }
  folder.Write("m0.3do", Block(first));
  folder.Write("m1.3do", Block(second));
  const auto expected = [&](const std::string& region) {
    std::string lines;
    for (size_t at = 0; at < region.size();) {
      const size_t end = region.find('\0', at);
      lines += region.substr(at, end - at) + ":mip\r\n";
      at = end + 1;
    }
    return lines + " 12 " + [&] {
      char text[32];
      std::snprintf(text, sizeof text, "%08X %d \r\n", static_cast<unsigned>(region.size() + 1),
                    static_cast<int>(region.size() + 1));
      return std::string(text);
    }();
  };
  const ChildResult child = RunInChild([&](int&) -> std::string {
    const rlimit limit{64, 64};
    ::setrlimit(RLIMIT_NOFILE, &limit);
    RecordingProgress progress;
    RunReport(progress, folder.path());
    std::string failures;
    for (const auto& [file, why] : progress.failures) failures += file + ": " + why + "\n";
    return failures;
  });
  ASSERT_EQ(child.exitCode, 0) << child.out;
  EXPECT_EQ(child.out, "");
  const std::string report = folder.Read("strings.txt");
  EXPECT_NE(report.find(testing::Heading("m0.3do") + expected(first)), std::string::npos);
  EXPECT_NE(report.find(testing::Heading("m1.3do") + expected(second)), std::string::npos);
}

// ---- no handle left: in a child process -----------------------------------

// Takes every handle the process may still open but `free`: under a low
// limit, the rest are held by copies of standard input, which it returns.
std::vector<int> LeaveHandles(int free) {
  const rlimit limit{64, 64};
  ::setrlimit(RLIMIT_NOFILE, &limit);
  std::vector<int> held;
  for (int fd; (fd = ::dup(0)) >= 0;) held.push_back(fd);
  for (int k = 0; k < free && !held.empty(); ++k) {
    ::close(held.back());
    held.pop_back();
  }
  return held;
}

void GiveBack(std::vector<int>& held) {
  for (const int fd : held) ::close(fd);
  held.clear();
}

// The files a process may still open: its soft limit less what it holds,
// the soft limit raised to the hard one on asking.
TEST(FaultTest, OpenFilesLeftFollowsTheLimitAndWhatIsOpen) {
  const ChildResult child = RunInChild([&](int& exitCode) -> std::string {
    const rlimit limit{64, 256};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      exitCode = kChildSkip;
      return std::strerror(errno);
    }
    const size_t left = OpenFilesLeft();
    std::vector<int> held;
    for (int k = 0; k < 5; ++k) held.push_back(::dup(0));
    const size_t leftHolding = OpenFilesLeft();
    RaiseOpenFileLimit();
    const size_t leftRaised = OpenFilesLeft();
    for (const int fd : held) ::close(fd);
    // Descriptors at 64 or above, inherited, count only once the limit passes them.
    return std::to_string(left - leftHolding) + " " +
           (left < 64 && left > 48 ? "fits" : "left " + std::to_string(left)) + " " +
           (leftRaised > leftHolding + 180 && leftRaised <= leftHolding + 192
                ? "raised"
                : "raised to " + std::to_string(leftRaised));
  });
  if (child.exitCode == kChildSkip) GTEST_SKIP() << "no hard limit of 256 files: " << child.out;
  ASSERT_EQ(child.exitCode, 0) << child.out;
  EXPECT_EQ(child.out, "5 fits raised");
}

// Running out of handles where a run opens one, on its own thread or a
// helper's: the run fails at once with
// TooManyOpenFiles, never an input file with the error line, and what it
// wrote of the report holds no error line either. The handles a run takes,
// in order: its folder, the report, the input file, then a lookup's
// subfolders (sub, then sub and deep at once).
TEST(FaultTest, RunningOutOfHandlesFailsTheRunNotAFile) {
  TempFolder deep, flat;
  deep.MakeFolder("sub");
  deep.MakeFolder("sub/deep");
  deep.Write("sub/deep/x.mip", "");
  deep.Write("a.3do", Block(Names({"abc", "sub/deep/x"})));
  for (const char* name : {"a.3do", "b.3do", "c.3do"}) flat.Write(name, Block(Names({"abc"})));
  enum class Reading { kRun, kHelper };
  struct Case {
    const char* what;
    const TempFolder& folder;
    int free;
    Reading reading;
    std::string outcome;
  };
  const std::string tooMany = ": Too many open files";
  const Case cases[] = {
      {"the folder", deep, 0, Reading::kRun, "cannot open folder " + deep.path() + tooMany},
      {"the report", deep, 1, Reading::kRun, "cannot create " + deep / "strings.txt" + tooMany},
      {"an input file", deep, 2, Reading::kRun, "cannot open a.3do" + tooMany},
      {"a lookup's subfolder", deep, 3, Reading::kRun, "cannot open folder sub" + tooMany},
      {"a lookup's deeper subfolder", deep, 4, Reading::kRun, "cannot open folder deep" + tooMany},
      {"enough", deep, 5, Reading::kRun, "done"},
      {"a helper's file", flat, 0, Reading::kHelper, "cannot open c.3do" + tooMany},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.folder.Exists("strings.txt")) c.folder.Remove("strings.txt");
    const ChildResult child = RunInChild([&](int&) -> std::string {
      // free < 0: with every handle the limit allows.
      const auto read = [&](int free) -> std::string {
        RecordingProgress progress;
        std::string outcome = "done";
        std::vector<int> held;
        try {
          if (c.reading == Reading::kHelper) {
            // The run reads a.3do and b.3do; a helper takes c.3do.
            const Directory dir = Directory::Open(c.folder.path());
            const std::vector<std::string> names = {"a.3do", "b.3do", "c.3do"};
            SharedReading shared(dir, names, 0, 1000, kReadPieceSize);
            if (!shared.ClaimForRun(0)) return "a.3do was not the run's";
            if (free >= 0) held = LeaveHandles(free);
            std::thread([&] { shared.Help(); }).join();
            if (!shared.ClaimForRun(1)) return "b.3do was not the run's";
            if (shared.ClaimForRun(2)) return "c.3do was not the helper's";
            shared.Replay(
                2, [](std::string_view, int64_t) {}, [](int32_t, std::string_view, int32_t) {});
          } else {
            if (free >= 0) held = LeaveHandles(free);
            RunReport(progress, c.folder.path());
          }
        } catch (const TooManyOpenFiles& e) {
          // Given back first: UndefinedBehaviorSanitizer checks the type of
          // an object it meets for the first time through a pipe.
          GiveBack(held);
          outcome = e.what();
        }
        GiveBack(held);
        for (const auto& [file, why] : progress.failures) {
          outcome += "\nfailed " + file + ": " + why;
        }
        return outcome;
      };
      // Once with every handle, so that the objects a run meets are known to
      // UndefinedBehaviorSanitizer before no handle is left for its pipe;
      // and the failure, which only a run without handles meets.
      const TooManyOpenFiles known("known");
      const std::runtime_error& asThrown = known;
      if (std::string_view(asThrown.what()) != "known") return "what() is not known";
      if (const std::string outcome = read(-1); outcome != "done") {
        return "with every handle: " + outcome;
      }
      if (c.folder.Exists("strings.txt")) c.folder.Remove("strings.txt");
      return read(c.free);
    });
    ASSERT_EQ(child.exitCode, 0) << child.out;
    EXPECT_EQ(child.out, c.outcome);
    if (c.folder.Exists("strings.txt")) {
      EXPECT_EQ(c.folder.Read("strings.txt").find("there was an error!"), std::string::npos);
    }
  }
}

// A folder that may be written but not listed (mode 0333, run by a user who
// does not own it): the report is created, then the listing fails, so it
// holds the error line alone and the run says why.
TEST(FaultTest, WriteOnlyFolderGetsTheErrorLineAlone) {
  TempFolder folder;
  folder.Write("a.3do", Block(Names({"abc"})));
  ASSERT_EQ(::chmod(folder.path().c_str(), 0333), 0);
  const ChildResult child = RunInChild([&](int& exitCode) -> std::string {
    // Root reads any folder: become nobody, to whom the folder is write-only.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      exitCode = kChildSkip;
      return std::strerror(errno);
    }
    RecordingProgress progress;
    RunReport(progress, folder.path());
    return "listed " + std::to_string(progress.listed) + ": " + progress.listFailure;
  });
  ::chmod(folder.path().c_str(), 0755);
  if (child.exitCode == kChildSkip) GTEST_SKIP() << "cannot become another user: " << child.out;
  ASSERT_EQ(child.exitCode, 0) << child.out;
  EXPECT_EQ(child.out, "listed 0: cannot list folder: Permission denied");
  EXPECT_EQ(folder.Read("strings.txt"), kErrorLines);
}

// The command-line front end beside this test binary, or empty.
std::string CliPath() {
  char self[PATH_MAX];
  const ssize_t size = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (size <= 0) return {};
  std::string path(self, static_cast<size_t>(size));
  path = path.substr(0, path.rfind('/'));
  path = path.substr(0, path.rfind('/')) + "/cli/3do-strings-cli";
  return ::access(path.c_str(), X_OK) == 0 ? path : std::string();
}

// What the user sees when the report cannot be written: exit status 1 and
// one line on stderr, never the summary of a written report.
TEST(FaultTest, CliExitsOneWhenTheReportCannotBeWritten) {
  const std::string cli = CliPath();
  if (cli.empty()) GTEST_SKIP() << "3do-strings-cli is not built beside this test";
  struct Case {
    const char* what;
    bool tmpfs;
    const char* reason;
  };
  const Case cases[] = {
      {"full disk", true, "No space left on device"},
      {"file size limit", false, "File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder, capture;
    const ChildResult child = RunInChild([&](int& exitCode) -> std::string {
      if (c.tmpfs) {
        const std::string why = MountTinyTmpfs(folder.path(), "256k");
        if (!why.empty()) {
          exitCode = kChildSkip;
          return why;
        }
      } else {
        ::signal(SIGXFSZ, SIG_IGN);  // ignored signals stay ignored across exec
        const rlimit limit = {16 * 1024, 16 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      WriteManyNames(folder.path(), 8, 3000);
      const int out = ::open((capture / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open((capture / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
        exitCode = 126;
        return "cannot capture the output";
      }
      ::execl(cli.c_str(), cli.c_str(), folder.path().c_str(), static_cast<char*>(nullptr));
      exitCode = 127;
      return std::string("exec: ") + std::strerror(errno);
    });
    if (child.exitCode == kChildSkip) GTEST_SKIP() << "no tmpfs to fill: " << child.out;
    EXPECT_EQ(child.exitCode, 1) << child.out;
    EXPECT_EQ(capture.Read("err"), "3do-strings-cli: cannot write " + folder.path() +
                                       "/strings.txt: " + c.reason + "\n");
    EXPECT_EQ(capture.Read("out"), "");
  }
}

}  // namespace
}  // namespace strings

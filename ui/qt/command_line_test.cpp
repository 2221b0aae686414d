// The window's command line: the parser on accepted lines, and the real
// program on refused ones, which must stop before any window opens, and on
// --help and --version, which must work with no display at all.
#include "ui/shared/command_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "report/test_folder.h"
#include "ui/shared/folder_command_line.h"

namespace strings {
namespace {

using testing::ScopedWorkingDirectory;
using testing::TempFolder;

WindowCommandLine Parse(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"3do-strings"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return ParseWindowCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(WindowCommandLineTest, AcceptsOneFolder) {
  TempFolder folder;
  folder.MakeFolder("sub");
  folder.MakeFolder("-odd");
  folder.MakeFolder("-");
  folder.MakeFolder("--help");
  ScopedWorkingDirectory inFolder(folder.path());
  struct Case {
    std::vector<std::string> args;
    std::string folder;
  } cases[] = {
      {{}, "."},
      {{"--"}, "."},
      {{"sub"}, "sub"},
      {{"sub/"}, "sub/"},
      {{folder.path()}, folder.path()},
      {{"--", "-odd"}, "-odd"},
      {{"--", "--help"}, "--help"},
      {{"sub", "--"}, "sub"},
      {{"-"}, "-"},
  };
  for (const Case& c : cases) {
    const WindowCommandLine parsed = Parse(c.args);
    EXPECT_EQ(parsed.line.error, "") << ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed.line.flag, "") << ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed.line.folder, c.folder) << ::testing::PrintToString(c.args);
    EXPECT_FALSE(parsed.askFolder) << ::testing::PrintToString(c.args);
  }
}

// The menu's entry says --ask-folder and gives a folder only when a file
// manager opens one: the dialog is for a line without DIR alone.
TEST(WindowCommandLineTest, AskFolderOnlyWithoutAFolder) {
  TempFolder folder;
  folder.MakeFolder("sub");
  folder.MakeFolder("--ask-folder");
  ScopedWorkingDirectory inFolder(folder.path());
  struct Case {
    std::vector<std::string> args;
    bool askFolder;
    std::string folder;
    std::string flag;
  } cases[] = {
      {{"--ask-folder"}, true, ".", ""},
      {{"--ask-folder", "--"}, true, ".", ""},
      {{"--ask-folder", "sub"}, false, "sub", ""},
      {{"sub", "--ask-folder"}, false, "sub", ""},
      {{"--ask-folder", "--", "sub"}, false, "sub", ""},
      {{"--", "--ask-folder"}, false, "--ask-folder", ""},
      {{"--ask-folder", "--help"}, true, "", "--help"},
      {{"--version", "--ask-folder"}, false, "", "--version"},
      {{"sub", "--help"}, false, "sub", "--help"},
  };
  for (const Case& c : cases) {
    const WindowCommandLine parsed = Parse(c.args);
    const std::string args = ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed.line.error, "") << args;
    EXPECT_EQ(parsed.line.flag, c.flag) << args;
    if (c.flag.empty()) {
      EXPECT_EQ(parsed.line.folder, c.folder) << args;
      EXPECT_EQ(parsed.askFolder, c.askFolder) << args;
    }
  }
  EXPECT_EQ(Parse({"--ask-folder", "--ask-folder"}).line.error, "unknown option '--ask-folder'");
  EXPECT_EQ(Parse({"--ask-folder", "a", "b"}).line.error, "more than one folder given");
}

struct ProgramResult {
  // -1 when the program did not exit by itself.
  int exitCode = -1;
  std::string out;
  std::string err;
};

enum class Display {
  kOffscreen,
  kNone,
  kUnopenable,        // DISPLAY names an X display that is not there
  kXcbWithoutDisplay  // the X platform asked for, and no DISPLAY
};

// An X display number that no server uses.
constexpr const char* kNoSuchXDisplay = ":98765";
enum class Stderr { kTerminal, kFile };

// A pseudo-terminal whose far end the program gets as its stderr.
class Terminal {
 public:
  Terminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
      far_ = ::ptsname(master_);
    }
  }
  ~Terminal() {
    if (master_ >= 0) ::close(master_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool ok() const { return !far_.empty(); }
  const std::string& far() const { return far_; }
  // What the program wrote, without the CR that the terminal puts before LF.
  std::string Drain() const {
    std::string text;
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(master_, buffer, sizeof buffer);
      if (got <= 0) break;
      text.append(buffer, static_cast<size_t>(got));
    }
    std::erase(text, '\r');
    return text;
  }

 private:
  int master_ = -1;
  std::string far_;
};

// Runs the window program in workingDir with stdout captured and stderr on
// a terminal or in a file, offscreen or with no display at all. A program
// still running after waitSeconds is ended, and its exitCode is -1.
ProgramResult RunWindowProgram(const std::vector<std::string>& args, const std::string& workingDir,
                               Display display = Display::kOffscreen,
                               Stderr stderrTo = Stderr::kTerminal, int waitSeconds = 20) {
  TempFolder capture;
  Terminal terminal;
  EXPECT_TRUE(terminal.ok());
  const std::string outPath = capture / "out";
  const std::string errPath = stderrTo == Stderr::kTerminal ? terminal.far() : capture / "err";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0600);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QT_QPA_PLATFORM");
    // The capture folder is private, as Qt wants its runtime folder to be.
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
        (display == Display::kOffscreen && ::setenv("QT_QPA_PLATFORM", "offscreen", 1) != 0) ||
        (display == Display::kUnopenable && ::setenv("DISPLAY", kNoSuchXDisplay, 1) != 0) ||
        (display == Display::kXcbWithoutDisplay && ::setenv("QT_QPA_PLATFORM", "xcb", 1) != 0) ||
        ::setenv("XDG_RUNTIME_DIR", capture.path().c_str(), 1) != 0 ||
        ::chdir(workingDir.c_str()) != 0) {
      ::_exit(127);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(WINDOW_PATH));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(WINDOW_PATH, argv.data());
    ::_exit(127);
  }
  ProgramResult result;
  int status = 0;
  pid_t waited = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
  while ((waited = ::waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (waited == 0) {
    ::kill(pid, SIGKILL);
    waited = ::waitpid(pid, &status, 0);
  } else if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  }
  EXPECT_EQ(waited, pid);
  result.out = capture.Read("out");
  result.err = stderrTo == Stderr::kTerminal ? terminal.Drain() : capture.Read("err");
  return result;
}

TEST(WindowCommandLineTest, RefusedLineGetsUsageAndStatusTwo) {
  TempFolder folder;
  folder.MakeFolder("a");
  folder.MakeFolder("b");
  folder.Write("file", "x");
  folder.Write("x.3do", "NRTS");
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {{"--foo"}, "unknown option '--foo'"},
      {{"-x"}, "unknown option '-x'"},
      {{"a", "--foo"}, "unknown option '--foo'"},
      {{"--ask-folder", "-x"}, "unknown option '-x'"},
      // The toolkit takes its own options first; what is left is judged.
      {{"-platform", "offscreen", "--foo"}, "unknown option '--foo'"},
      {{"a", "b"}, "more than one folder given"},
      {{"--", "a", "b"}, "more than one folder given"},
      {{"missing"}, "missing: No such file or directory"},
      {{"--", "-x"}, "-x: No such file or directory"},
      {{"--", "--help"}, "--help: No such file or directory"},
      {{"file"}, "file: Not a directory"},
      {{"file/"}, "file/: Not a directory"},
      {{""}, "the folder name is empty"},
  };
  for (const Case& c : cases) {
    const ProgramResult result = RunWindowProgram(c.args, folder.path());
    const std::string args = ::testing::PrintToString(c.args);
    EXPECT_EQ(result.exitCode, 2) << args << "\n" << result.err;
    EXPECT_EQ(result.out, "") << args;
    EXPECT_EQ(result.err, "3do-strings: " + c.reason + "\n" + WindowHelp()) << args;
  }
  EXPECT_FALSE(folder.Exists("strings.txt"));
  EXPECT_FALSE(folder.Exists("a/strings.txt"));

  // With no usable display there is no box to show: the usage on stderr and
  // status 2, never the toolkit's abort.
  for (const Display display : {Display::kNone, Display::kUnopenable}) {
    for (const char* arg : {"--foo", "missing"}) {
      const ProgramResult result = RunWindowProgram({arg}, folder.path(), display, Stderr::kFile);
      EXPECT_EQ(result.exitCode, 2) << arg << "\n" << result.err;
      EXPECT_EQ(result.err, WindowUsage(Parse({arg}).line.error)) << arg;
    }
  }
}

// A box speaks to someone at a desktop: the problem in a sentence and the
// one line of usage, without the terminal's columns and exit statuses.
TEST(WindowCommandLineTest, RefusedLineReadsAsADesktopMessage) {
  TempFolder folder;
  folder.MakeFolder("a");
  folder.Write("file", "x");
  ScopedWorkingDirectory inFolder(folder.path());
  const std::string usage = "\n\nUsage: 3do-strings [--ask-folder] [DIR]";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--foo"}, "There is no option '--foo'." + usage},
      {{"a", "a"}, "More than one folder was given." + usage},
      {{""}, "The folder name is empty." + usage},
      {{"gone"}, "The folder 'gone' cannot be opened: No such file or directory." + usage},
      {{"file"}, "The folder 'file' cannot be opened: Not a directory." + usage},
  };
  for (const Case& c : cases) {
    const WindowCommandLine parsed = Parse(c.args);
    EXPECT_EQ(WindowUsageMessage(parsed.line), c.message) << ::testing::PrintToString(c.args);
  }
}

// Over ssh or on a text console the toolkit would abort: with no display in
// the environment, or one that cannot be opened, the program says so and
// exits with status 2 before any window.
TEST(WindowCommandLineTest, NoDisplaySaysSoAndExitsTwo) {
  TempFolder folder;
  folder.MakeFolder("a");
  folder.Write("a/x.3do", "NRTS");
  struct Case {
    std::vector<std::string> args;
    Display display;
  } cases[] = {
      {{}, Display::kNone},
      {{"a"}, Display::kNone},
      {{"--ask-folder"}, Display::kNone},
      {{"a"}, Display::kUnopenable},
      {{"--ask-folder"}, Display::kUnopenable},
      {{"a"}, Display::kXcbWithoutDisplay},
  };
  for (const Case& c : cases) {
    for (const Stderr stderrTo : {Stderr::kTerminal, Stderr::kFile}) {
      const ProgramResult result = RunWindowProgram(c.args, folder.path(), c.display, stderrTo);
      const std::string args = ::testing::PrintToString(c.args);
      EXPECT_EQ(result.exitCode, 2) << args << "\n" << result.err;
      EXPECT_EQ(result.err, "3do-strings: no display; 3do-strings-cli DIR runs without one\n")
          << args;
      EXPECT_EQ(result.out, "") << args;
    }
  }
  EXPECT_FALSE(folder.Exists("a/strings.txt"));
}

// Started from a menu or a file manager, no one reads stderr: the usage
// waits in a box for the user. Offscreen no one answers it, so the program
// is still there when the test gives up.
TEST(WindowCommandLineTest, RefusedLineWithoutTerminalWaitsInABox) {
  TempFolder folder;
  const ProgramResult result =
      RunWindowProgram({"missing"}, folder.path(), Display::kOffscreen, Stderr::kFile, 2);
  EXPECT_EQ(result.exitCode, -1) << "exited without waiting for the user";
  // The offscreen platform may add a note of its own when the box shows.
  const std::string usage = "3do-strings: missing: No such file or directory\n" + WindowHelp();
  EXPECT_EQ(result.err.substr(0, usage.size()), usage);
  EXPECT_FALSE(folder.Exists("strings.txt"));
}

// --help and --version are answered before the toolkit starts, so they need
// no display; the toolkit's own options may come first when there is one.
TEST(WindowCommandLineTest, HelpAndVersionNeedNoDisplay) {
  TempFolder folder;
  folder.MakeFolder("a");
  struct Case {
    std::vector<std::string> args;
    Display display;
    std::string out;
  } cases[] = {
      {{"--help"}, Display::kNone, WindowHelp()},
      {{"--version"}, Display::kNone, WindowVersion()},
      {{"--ask-folder", "--help"}, Display::kNone, WindowHelp()},
      {{"a", "--version"}, Display::kNone, WindowVersion()},
      {{"-platform", "offscreen", "--help"}, Display::kOffscreen, WindowHelp()},
  };
  for (const Case& c : cases) {
    const ProgramResult result = RunWindowProgram(c.args, folder.path(), c.display);
    const std::string args = ::testing::PrintToString(c.args);
    EXPECT_EQ(result.exitCode, 0) << args << "\n" << result.err;
    EXPECT_EQ(result.out, c.out) << args;
    EXPECT_EQ(result.err, "") << args;
  }
  EXPECT_EQ(WindowVersion(), "3do-strings " STRINGS_VERSION "\n");
  EXPECT_FALSE(folder.Exists("strings.txt"));

  // After "--", --help is a folder's name: the window opens on it, and is
  // still open when the test gives up.
  folder.MakeFolder("--help");
  const ProgramResult opened =
      RunWindowProgram({"--", "--help"}, folder.path(), Display::kOffscreen, Stderr::kFile, 2);
  EXPECT_EQ(opened.exitCode, -1) << opened.err;
  EXPECT_EQ(opened.out, "");
}

}  // namespace
}  // namespace strings

// The window's command line: the parser on accepted lines, and the real
// program on refused ones, which must stop before any window opens.
#include "ui/command_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "frontend/folder_command_line.h"
#include "report/test_folder.h"

namespace strings {
namespace {

using testing::ScopedWorkingDirectory;
using testing::TempFolder;

FolderCommandLine Parse(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"3do-strings"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return ParseFolderCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(WindowCommandLineTest, AcceptsOneFolder) {
  TempFolder folder;
  folder.MakeFolder("sub");
  folder.MakeFolder("-odd");
  folder.MakeFolder("-");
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
      {{"sub", "--"}, "sub"},
      {{"-"}, "-"},
  };
  for (const Case& c : cases) {
    const FolderCommandLine parsed = Parse(c.args);
    EXPECT_EQ(parsed.error, "") << ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed.folder, c.folder) << ::testing::PrintToString(c.args);
  }
}

struct ProgramResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the window program in workingDir with stdout and stderr captured,
// offscreen, so that a window that should not open could.
ProgramResult RunWindowProgram(const std::vector<std::string>& args,
                               const std::string& workingDir) {
  TempFolder capture;
  const std::string outPath = capture / "out";
  const std::string errPath = capture / "err";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The capture folder is private, as Qt wants its runtime folder to be.
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1) != 0 ||
        ::setenv("XDG_RUNTIME_DIR", capture.path().c_str(), 1) != 0 ||
        ::chdir(workingDir.c_str()) != 0) {
      ::_exit(127);
    }
    // A window that opens in spite of a refused line would wait for a user:
    // the alarm ends it, and the missing exit status fails the test.
    ::alarm(20);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(WINDOW_PATH));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(WINDOW_PATH, argv.data());
    ::_exit(127);
  }
  ProgramResult result;
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = capture.Read("out");
  result.err = capture.Read("err");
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
      {{"a", "--help"}, "unknown option '--help'"},
      // The toolkit takes its own options first; what is left is judged.
      {{"-platform", "offscreen", "--foo"}, "unknown option '--foo'"},
      {{"a", "b"}, "more than one folder given"},
      {{"--", "a", "b"}, "more than one folder given"},
      {{"missing"}, "missing: No such file or directory"},
      {{"--", "-x"}, "-x: No such file or directory"},
      {{"file"}, "file: Not a directory"},
      {{"file/"}, "file/: Not a directory"},
      {{""}, "the folder name is empty"},
  };
  for (const Case& c : cases) {
    const ProgramResult result = RunWindowProgram(c.args, folder.path());
    const std::string args = ::testing::PrintToString(c.args);
    EXPECT_EQ(result.exitCode, 2) << args << "\n" << result.err;
    EXPECT_EQ(result.out, "") << args;
    EXPECT_EQ(result.err.rfind("3do-strings: " + c.reason + "\nUsage: 3do-strings [DIR]\n", 0), 0u)
        << args << "\n"
        << result.err;
  }
  EXPECT_FALSE(folder.Exists("strings.txt"));
  EXPECT_FALSE(folder.Exists("a/strings.txt"));
}

}  // namespace
}  // namespace strings

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/progress.h"
#include "report/test_folder.h"

namespace strings {
namespace {

using testing::Block;
using testing::Names;
using testing::TempFolder;

struct CliResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the CLI with args in workingDir, stdout and stderr going to files (so
// never to a terminal).
// stdoutPath, when given, takes standard output in place of the capture file.
CliResult RunCli(const std::vector<std::string>& args, const std::string& workingDir,
                 const char* stdoutPath = nullptr) {
  TempFolder capture;
  const std::string outPath = capture / "out";
  const std::string errPath = capture / "err";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(stdoutPath != nullptr ? stdoutPath : outPath.c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
        ::dup2(in, 0) < 0 || ::chdir(workingDir.c_str()) != 0) {
      ::_exit(127);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(CLI_PATH));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(CLI_PATH, argv.data());
    ::_exit(127);
  }
  CliResult result;
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (stdoutPath == nullptr) result.out = capture.Read("out");
  result.err = capture.Read("err");
  return result;
}

TEST(CliTest, WritesTheReportForTheFolderGiven) {
  TempFolder folder;
  folder.Write("a.3do", Block(Names({"abc", "head", "zzz"})));
  folder.Write("abc.srb", "x");
  folder.Write("empty.3do", "");
  TempFolder elsewhere;

  const CliResult result = RunCli({folder.path()}, elsewhere.path());
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "wrote " + folder.path() + "/strings.txt: 2 input files, 2 names reported, 1 failed\n");
  EXPECT_FALSE(elsewhere.Exists("strings.txt"));
  const std::string report = folder.Read("strings.txt");
  EXPECT_NE(report.find("\r\n***a.3do***\r\nabc:srb\r\nzzz===> No matching files found!\r\n"
                        " 12 0000000E 14 \r\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("\r\n***empty.3do***\r\nthere was an error!\r\n"), std::string::npos)
      << report;
}

TEST(CliTest, DefaultsToTheCurrentFolder) {
  TempFolder folder;
  folder.Write("a.3do", Block(Names({"abc"})));
  const CliResult result = RunCli({}, folder.path());
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "wrote strings.txt: 1 input files, 1 names reported, 0 failed\n");
  EXPECT_EQ(folder.Read("strings.txt"),
            "\r\n***a.3do***\r\nabc===> No matching files found!\r\n 12 00000005 5 \r\n");
}

TEST(CliTest, HelpAndVersion) {
  TempFolder folder;
  const CliResult help = RunCli({"--help"}, folder.path());
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("Usage: 3do-strings-cli [DIR]\n", 0), 0u) << help.out;
  const CliResult version = RunCli({"--version"}, folder.path());
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("3do-strings-cli ", 0), 0u) << version.out;
  EXPECT_FALSE(folder.Exists("strings.txt"));
}

TEST(CliTest, UsageErrorsExitTwoWithOneLine) {
  TempFolder folder;
  folder.Write("file", "x");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--frobnicate"},
       "3do-strings-cli: unknown option '--frobnicate' (try '3do-strings-cli --help')\n"},
      {{"a", "b"}, "3do-strings-cli: more than one folder given (try '3do-strings-cli --help')\n"},
      {{"missing"},
       "3do-strings-cli: missing: No such file or directory (try '3do-strings-cli --help')\n"},
      {{"file"}, "3do-strings-cli: file: Not a directory (try '3do-strings-cli --help')\n"},
  };
  for (const Case& c : cases) {
    const CliResult result = RunCli(c.args, folder.path());
    EXPECT_EQ(result.exitCode, 2) << c.args[0];
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
  EXPECT_FALSE(folder.Exists("strings.txt"));
}

TEST(CliTest, DoubleDashEndsOptions) {
  TempFolder folder;
  folder.MakeFolder("-odd");
  const CliResult result = RunCli({"--", "-odd"}, folder.path());
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(folder.Exists("-odd/strings.txt"));
}

TEST(CliTest, ReportThatCannotBeReplacedExitsOne) {
  TempFolder folder;
  folder.Write("a.3do", Block(Names({"abc"})));
  folder.MakeFolder("strings.txt");
  const CliResult result = RunCli({"."}, folder.path());
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "3do-strings-cli: cannot delete strings.txt: Is a directory\n");
  EXPECT_EQ(result.out, "");
}

TEST(CliTest, SummaryThatCannotBeWrittenExitsOne) {
  TempFolder folder;
  folder.Write("a.3do", Block(Names({"abc"})));
  const CliResult result = RunCli({"."}, folder.path(), "/dev/full");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err,
            "3do-strings-cli: cannot write the summary to standard output: No space left on "
            "device\n");
  EXPECT_TRUE(folder.Exists("strings.txt"));
}

TEST(CliTest, LiveLineOnlyOnATerminal) {
  TempFolder folder;
  folder.Write("a.3do", Block(Names({"abc"})));
  int terminal = -1;
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int out = ::open("/dev/null", O_WRONLY);
    if (out < 0 || ::dup2(out, 1) < 0 || ::chdir(folder.path().c_str()) != 0) ::_exit(127);
    ::execl(CLI_PATH, CLI_PATH, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string shown;
  char chunk[4096];
  for (;;) {
    pollfd ready = {terminal, POLLIN, 0};
    if (::poll(&ready, 1, 10000) <= 0) break;
    const ssize_t got = ::read(terminal, chunk, sizeof chunk);
    if (got <= 0) break;  // EIO once the child has gone
    shown.append(chunk, static_cast<size_t>(got));
  }
  ::close(terminal);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(shown.find("0/1 files, 0 names"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("\033[K", shown.size() - 3), shown.size() - 3) << "line not cleared";
}

TEST(FormatProgressLineTest, ShowsCountsAndAHarmlessName) {
  EXPECT_EQ(FormatProgressLine(3, 12, 4711, "wheel"), "3/12 files, 4711 names  wheel");
  EXPECT_EQ(FormatProgressLine(0, 1, 0, "a\x1b]0;x\x07\x7F\xE4"),
            "0/1 files, 0 names  a?]0;x??\xE4");
  EXPECT_EQ(FormatProgressLine(0, 1, 0, std::string(100, 'n')),
            "0/1 files, 0 names  " + std::string(kProgressNameWidth, 'n'));
}

}  // namespace
}  // namespace strings

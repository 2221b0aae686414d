#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "cli/progress.h"
#include "report/test_folder.h"

namespace strings {
namespace {

using testing::Block;
using testing::Names;
using testing::SystemReason;
using testing::TempFolder;

struct CliResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

#ifdef _WIN32
// What the CLI prints as "\n": Windows' C runtime writes text streams with CR LF.
std::string Text(std::string text) {
  for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) {
    text.insert(at, 1, '\r');
  }
  return text;
}

// The CLI is built beside this test.
std::string CliPath() {
  char path[MAX_PATH];
  const DWORD size = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string cli(path, size);
  cli.resize(cli.find_last_of("\\/") + 1);
  return cli + "3do-strings-cli.exe";
}

// One argument as the C runtime splits a command line.
std::string Quoted(const std::string& arg) {
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, '\\');
  return quoted + "\"";
}

HANDLE Inheritable(const std::string& path, DWORD access, DWORD creation) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return ::CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, creation,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs the CLI with args in workingDir, stdout and stderr going to files (so
// never to a console).
CliResult RunCli(const std::vector<std::string>& args, const std::string& workingDir) {
  TempFolder capture;
  const std::string cli = CliPath();
  std::string commandLine = Quoted(cli);
  for (const std::string& arg : args) commandLine += " " + Quoted(arg);
  const HANDLE out = Inheritable(capture / "out", GENERIC_WRITE, CREATE_ALWAYS);
  const HANDLE err = Inheritable(capture / "err", GENERIC_WRITE, CREATE_ALWAYS);
  const HANDLE in = Inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
  CliResult result;
  if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE || in == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot make the standard handles: " << ::GetLastError();
    return result;
  }
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process = {};
  if (::CreateProcessA(cli.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                       nullptr, workingDir.c_str(), &startup, &process)) {
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (::GetExitCodeProcess(process.hProcess, &code)) result.exitCode = static_cast<int>(code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  } else {
    ADD_FAILURE() << "cannot start " << cli << ": " << ::GetLastError();
  }
  ::CloseHandle(out);
  ::CloseHandle(err);
  ::CloseHandle(in);
  result.out = capture.Read("out");
  result.err = capture.Read("err");
  return result;
}
#else
std::string Text(std::string text) { return text; }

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
#endif

TEST(CliTest, WritesTheReportForTheFolderGiven) {
  TempFolder folder;
  folder.Write("a.3do", Block(Names({"abc", "head", "zzz"})));
  folder.Write("abc.srb", "x");
  folder.Write("empty.3do", "");
  TempFolder elsewhere;

  const CliResult result = RunCli({folder.path()}, elsewhere.path());
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, Text("wrote " + (folder / "strings.txt") +
                             ": 2 input files, 2 names reported, 1 failed\n"));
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
  EXPECT_EQ(result.out, Text("wrote strings.txt: 1 input files, 1 names reported, 0 failed\n"));
  EXPECT_EQ(folder.Read("strings.txt"),
            "\r\n***a.3do***\r\nabc===> No matching files found!\r\n 12 00000005 5 \r\n");
}

TEST(CliTest, HelpAndVersion) {
  TempFolder folder;
  const CliResult help = RunCli({"--help"}, folder.path());
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind(Text("Usage: 3do-strings-cli [DIR]\n"), 0), 0u) << help.out;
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
      // Windows: ERROR_FILE_NOT_FOUND and ERROR_DIRECTORY.
      {{"missing"},
       "3do-strings-cli: missing: " + SystemReason("No such file or directory", 2) +
           " (try '3do-strings-cli --help')\n"},
      {{"file"},
       "3do-strings-cli: file: " + SystemReason("Not a directory", 267) +
           " (try '3do-strings-cli --help')\n"},
  };
  for (const Case& c : cases) {
    const CliResult result = RunCli(c.args, folder.path());
    EXPECT_EQ(result.exitCode, 2) << c.args[0];
    EXPECT_EQ(result.err, Text(c.err));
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
  // Windows refuses to delete a folder as a file: ERROR_ACCESS_DENIED.
  EXPECT_EQ(result.err, Text("3do-strings-cli: cannot delete strings.txt: " +
                             SystemReason("Is a directory", 5) + "\n"));
  EXPECT_EQ(result.out, "");
}

#ifdef _WIN32
TEST(CliTest, ReportThatAnotherProgramHoldsOpenExitsOne) {
  TempFolder folder;
  folder.Write("a.3do", Block(Names({"abc"})));
  folder.Write("strings.txt", "old report");
  const HANDLE held = ::CreateFileA((folder / "strings.txt").c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const CliResult result = RunCli({}, folder.path());
  ::CloseHandle(held);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, Text("3do-strings-cli: cannot delete strings.txt: " +
                             SystemReason("", ERROR_SHARING_VIOLATION) + "\n"));
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(folder.Read("strings.txt"), "old report");
}

TEST(CliTest, EightBitFolderNamesPassAsAnsiBytes) {
  TempFolder parent;
  parent.MakeFolder("mod\xE4ls");
  parent.Write("mod\xE4ls/w\xE4gen.3do", Block(Names({"\xE4x"})));
  parent.Write("mod\xE4ls/\xE4X.MIP", "");
  const CliResult result = RunCli({"mod\xE4ls"}, parent.path());
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out,
            Text("wrote mod\xE4ls\\strings.txt: 1 input files, 1 names reported, 0 failed\n"));
  EXPECT_EQ(parent.Read("mod\xE4ls/strings.txt"),
            "\r\n***w\xE4gen.3do***\r\n\xE4x:mip\r\n 12 00000004 4 \r\n");
}
#else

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

#endif

TEST(FormatProgressLineTest, ShowsCountsAndAHarmlessName) {
  EXPECT_EQ(FormatProgressLine(3, 12, 4711, "wheel"), "3/12 files, 4711 names  wheel");
  EXPECT_EQ(FormatProgressLine(0, 1, 0, "a\x1b]0;x\x07\x7F\xE4"),
            "0/1 files, 0 names  a?]0;x??\xE4");
  EXPECT_EQ(FormatProgressLine(0, 1, 0, std::string(100, 'n')),
            "0/1 files, 0 names  " + std::string(kProgressNameWidth, 'n'));
}

}  // namespace
}  // namespace strings

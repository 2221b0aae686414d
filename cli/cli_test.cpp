#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include "report/test_process_win32.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "cli/json.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "report/excluded_names.h"
#include "report/scanner.h"
#include "report/test_folder.h"
#include "tree/folder_source.h"

namespace strings {
namespace {

using testing::Block;
using testing::Names;
using testing::SystemReason;
#ifdef _WIN32
using testing::StartProcess;
using testing::Wide;
#endif
using testing::TempFolder;

// How a CLI run starts, besides its arguments. Windows runs take neither
// asNobody nor the limits.
struct Launch {
  // Takes standard output in place of the capture file, when given.
  const char* stdoutPath = nullptr;
  // Runs the CLI as the user nobody when the test runs as root, for whom no
  // folder is unreadable.
  bool asNobody = false;
  // The most files the CLI may hold open; 0 for no change.
  unsigned long fileLimit = 0;
  // The hard limit on files held open, when above fileLimit (the soft one).
  unsigned long fileHardLimit = 0;
  // The most processes and threads the user may have; 0 for no change.
  unsigned long processLimit = 0;
  // Starts the CLI with standard input and output closed.
  bool closeStdin = false;
  bool closeStdout = false;
  // Standard error goes where standard output goes, as with > log 2>&1.
  bool errToOut = false;
  // Standard output is a pipe whose reader takes the first line and goes
  // away, as head -1 does; the result's out is that line.
  bool readOneLine = false;
  // Windows: one more argument after the others, given in UTF-16, as a
  // shell passes characters that the ANSI code page has no form for.
  const wchar_t* wideArg = nullptr;
};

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
CliResult RunCli(const std::vector<std::string>& args, const std::string& workingDir,
                 const Launch& launch = {}) {
  TempFolder capture;
  const std::string cli = CliPath();
  std::string commandLine = Quoted(cli);
  for (const std::string& arg : args) commandLine += " " + Quoted(arg);
  std::wstring wideCommandLine = Wide(commandLine);
  if (launch.wideArg != nullptr) wideCommandLine += L" \"" + std::wstring(launch.wideArg) + L"\"";
  HANDLE out = INVALID_HANDLE_VALUE;
  HANDLE reader = INVALID_HANDLE_VALUE;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  if (!launch.readOneLine) {
    out = Inheritable(launch.stdoutPath != nullptr ? launch.stdoutPath : capture / "out",
                      GENERIC_WRITE, CREATE_ALWAYS);
  } else if (!::CreatePipe(&reader, &out, &inherit, 0) ||
             !::SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0)) {
    out = INVALID_HANDLE_VALUE;
  }
  const HANDLE err = Inheritable(capture / "err", GENERIC_WRITE, CREATE_ALWAYS);
  const HANDLE in = Inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
  CliResult result;
  if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE || in == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot make the standard handles: " << ::GetLastError();
    return result;
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = launch.closeStdin ? nullptr : in;
  startup.hStdOutput = launch.closeStdout ? nullptr : out;
  startup.hStdError = launch.errToOut ? out : err;
  PROCESS_INFORMATION process = {};
  if (StartProcess(Wide(cli).c_str(), wideCommandLine.data(), TRUE, CREATE_NO_WINDOW,
                   Wide(workingDir).c_str(), &startup, &process)) {
    if (launch.readOneLine) {
      ::CloseHandle(out);
      out = INVALID_HANDLE_VALUE;
      char c = 0;
      DWORD got = 0;
      while (c != '\n' && ::ReadFile(reader, &c, 1, &got, nullptr) && got == 1) result.out += c;
      ::CloseHandle(reader);
    }
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (::GetExitCodeProcess(process.hProcess, &code)) result.exitCode = static_cast<int>(code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  } else {
    ADD_FAILURE() << "cannot start " << cli << ": " << ::GetLastError();
  }
  if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
  ::CloseHandle(err);
  ::CloseHandle(in);
  if (!launch.readOneLine && launch.stdoutPath == nullptr) result.out = capture.Read("out");
  result.err = capture.Read("err");
  return result;
}
#else
std::string Text(std::string text) { return text; }

constexpr uid_t kNobody = 65534;

bool DropsToNobody(const Launch& launch) { return launch.asNobody && ::geteuid() == 0; }

// Runs the CLI with args in workingDir, stdout and stderr going to files (so
// never to a terminal).
CliResult RunCli(const std::vector<std::string>& args, const std::string& workingDir,
                 const Launch& launch = {}) {
  TempFolder capture;
  const std::string outPath = capture / "out";
  const std::string errPath = capture / "err";
  int pipe[2] = {-1, -1};
  if (launch.readOneLine) {
    EXPECT_EQ(::pipe(pipe), 0);
  }
  // Under AddressSanitizer the leak check at exit runs on a thread of its
  // own, which a process limit forbids: the child goes without it.
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    environment.emplace_back(*variable);
  }
  if (launch.processLimit != 0) {
    const auto asan = std::ranges::find_if(
        environment, [](const std::string& v) { return v.starts_with("ASAN_OPTIONS="); });
    if (asan == environment.end()) {
      environment.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    } else {
      *asan += ":detect_leaks=0";
    }
  }
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = launch.readOneLine
                        ? pipe[1]
                        : ::open(launch.stdoutPath != nullptr ? launch.stdoutPath : outPath.c_str(),
                                 O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (launch.readOneLine) ::close(pipe[0]);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(launch.errToOut ? out : err, 2) < 0 || ::dup2(in, 0) < 0 ||
        ::chdir(workingDir.c_str()) != 0) {
      ::_exit(127);
    }
    ::close(out);
    ::close(err);
    ::close(in);
    // Nothing of the test's own is inherited: the CLI starts with its
    // standard streams alone, as from a shell.
    ::close_range(3, ~0U, 0);
    if (launch.closeStdin) ::close(0);
    if (launch.closeStdout) ::close(1);
    if (DropsToNobody(launch) && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(127);
    for (const auto& [resource, value, hard] :
         {std::tuple{RLIMIT_NOFILE, launch.fileLimit,
                     std::max(launch.fileLimit, launch.fileHardLimit)},
          std::tuple{RLIMIT_NPROC, launch.processLimit, launch.processLimit}}) {
      const rlimit limit = {static_cast<rlim_t>(value), static_cast<rlim_t>(hard)};
      if (value != 0 && ::setrlimit(resource, &limit) != 0) ::_exit(127);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(CLI_PATH));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execve(CLI_PATH, argv.data(), envp.data());
    ::_exit(127);
  }
  CliResult result;
  if (launch.readOneLine) {
    ::close(pipe[1]);
    char c = 0;
    while (c != '\n' && ::read(pipe[0], &c, 1) == 1) result.out += c;
    ::close(pipe[0]);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (launch.stdoutPath == nullptr && !launch.readOneLine) result.out = capture.Read("out");
  result.err = capture.Read("err");
  return result;
}

// Lets every user read and write everything under root, for a run as nobody.
void OpenToAll(const TempFolder& root) {
  const auto open = [](const char* path, const struct stat*, int kind, FTW*) {
    // chmod would follow a link to its target.
    if (kind == FTW_SL) return 0;
    return ::chmod(path, kind == FTW_D ? 0777 : 0666);
  };
  ASSERT_EQ(::nftw(root.path().c_str(), open, 16, FTW_PHYS), 0);
}
#endif

// A path below a test folder as the CLI prints it.
std::string Native(std::string path) {
  std::ranges::replace(path, '/', kPathSeparator);
  return path;
}

TEST(CliTest, WritesTheReportForTheFolderGiven) {
  TempFolder folder;
  folder.Write("a.3do", Block(Names({"abc", "head", "zzz"})));
  folder.Write("abc.srb", "x");
  folder.Write("empty.3do", "");
  TempFolder elsewhere;

  const CliResult result = RunCli({folder.path()}, elsewhere.path());
  // A model that fails leaves the check incomplete.
  EXPECT_EQ(result.exitCode, 4);
  EXPECT_EQ(result.err, Text(folder / "empty.3do" + ": empty file\n"));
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
  EXPECT_EQ(result.out, Text("wrote strings.txt: 1 input file, 1 name reported, 0 failed\n"));
  EXPECT_EQ(folder.Read("strings.txt"),
            "\r\n***a.3do***\r\nabc===> No matching files found!\r\n 12 00000005 5 \r\n");
}

TEST(CliTest, HelpAndVersion) {
  TempFolder folder;
  const CliResult help = RunCli({"--help"}, folder.path());
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind(Text("Usage: 3do-strings-cli [OPTIONS] [DIR...]\n"), 0), 0u) << help.out;
  // Every option is explained.
  for (const char* option :
       {"-r, --recursive", "-j, --jobs N", "--missing", "--unused", "-0, --null", "--no-report",
        "--json", "-o, --output FILE", "-h, --help", "1 to 256", "Exit status", "Examples"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  // It speaks of the system's own paths.
  EXPECT_NE(help.out.find(Native("Writes DIR/strings.txt")), std::string::npos);
  EXPECT_EQ(help.out.find(kPathSeparator == '/' ? "DIR\\" : "DIR/"), std::string::npos);
  std::vector<std::string> spellings = {"-h", "-rh", "--he"};
#ifdef _WIN32
  spellings.push_back("/?");
#endif
  for (const std::string& spelling : spellings) {
    const CliResult same = RunCli({spelling}, folder.path());
    EXPECT_EQ(same.exitCode, 0) << spelling;
    EXPECT_EQ(same.out, help.out) << spelling;
  }
  const CliResult version = RunCli({"--version"}, folder.path());
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("3do-strings-cli ", 0), 0u) << version.out;
  EXPECT_FALSE(folder.Exists("strings.txt"));
}

TEST(CliTest, UsageErrorsExitTwoWithOneLine) {
  TempFolder folder;
  folder.Write("file", "x");
  const std::string model = Block(Names({"abc"}));
  folder.Write("m.3do", model);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  std::vector<Case> cases = {
      {{"--frobnicate"},
       "3do-strings-cli: unknown option '--frobnicate' (try '3do-strings-cli --help')\n"},
      {{".", "missing"},
       "3do-strings-cli: missing: " + SystemReason("No such file or directory", 2) +
           " (try '3do-strings-cli --help')\n"},
      {{"-j", "0"},
       "3do-strings-cli: option '-j' takes a number from 1 to 256, not '0' (try "
       "'3do-strings-cli --help')\n"},
      {{"--jobs=x"},
       "3do-strings-cli: option '--jobs' takes a number from 1 to 256, not 'x' (try "
       "'3do-strings-cli --help')\n"},
      {{"-j"}, "3do-strings-cli: option '-j' needs a value (try '3do-strings-cli --help')\n"},
      {{"--missing=yes"},
       "3do-strings-cli: option '--missing' takes no value (try '3do-strings-cli --help')\n"},
      {{"-rx"}, "3do-strings-cli: unknown option '-x' (try '3do-strings-cli --help')\n"},
      {{"-o", "out.txt", "-r"},
       "3do-strings-cli: -o takes one folder, without -r (try '3do-strings-cli --help')\n"},
      {{"-o", "out.txt", ".", "."},
       "3do-strings-cli: -o takes one folder, without -r (try '3do-strings-cli --help')\n"},
      {{"-o", "-", "--json"},
       "3do-strings-cli: -o - puts the report on standard output: not with --missing, --unused "
       "or --json (try '3do-strings-cli --help')\n"},
      {{"--unused", "-o", "-"},
       "3do-strings-cli: -o - puts the report on standard output: not with --missing, --unused "
       "or --json (try '3do-strings-cli --help')\n"},
      {{"-o-", "--missing"},
       "3do-strings-cli: -o - puts the report on standard output: not with --missing, --unused "
       "or --json (try '3do-strings-cli --help')\n"},
      {{"--no-report", "-o", "out.txt"},
       "3do-strings-cli: --no-report writes no report: not with -o (try '3do-strings-cli "
       "--help')\n"},
      {{"-0"},
       "3do-strings-cli: -0 ends each --unused path with a NUL byte: only with --unused, not "
       "with --missing or --json (try '3do-strings-cli --help')\n"},
      {{"--unused", "--json", "--null"},
       "3do-strings-cli: -0 ends each --unused path with a NUL byte: only with --unused, not "
       "with --missing or --json (try '3do-strings-cli --help')\n"},
      {{"--unused", "--missing", "-0"},
       "3do-strings-cli: -0 ends each --unused path with a NUL byte: only with --unused, not "
       "with --missing or --json (try '3do-strings-cli --help')\n"},
      {{"-j", "257"},
       "3do-strings-cli: option '-j' takes a number from 1 to 256, not '257' (try "
       "'3do-strings-cli --help')\n"},
      // A long option near enough to one or more names suggests them; one
      // far from all of them points to the help.
      {{"--n"},
       "3do-strings-cli: ambiguous option '--n'; did you mean '--null' or '--no-report'?\n"},
      {{"--mising"}, "3do-strings-cli: unknown option '--mising'; did you mean '--missing'?\n"},
      {{"--recrusive", "."},
       "3do-strings-cli: unknown option '--recrusive'; did you mean '--recursive'?\n"},
      {{"--jbos=4"}, "3do-strings-cli: unknown option '--jbos=4'; did you mean '--jobs'?\n"},
      {{"--Help"}, "3do-strings-cli: unknown option '--Help'; did you mean '--help'?\n"},
      {{"--jsn"}, "3do-strings-cli: unknown option '--jsn'; did you mean '--json'?\n"},
      {{"--no_reports"},
       "3do-strings-cli: unknown option '--no_reports'; did you mean '--no-report'?\n"},
      {{"--on"}, "3do-strings-cli: unknown option '--on' (try '3do-strings-cli --help')\n"},
      {{"--missing-files"},
       "3do-strings-cli: unknown option '--missing-files' (try '3do-strings-cli --help')\n"},
      {{"--output="},
       "3do-strings-cli: the output file name is empty (try '3do-strings-cli --help')\n"},
      // Windows: ERROR_FILE_NOT_FOUND and ERROR_DIRECTORY.
      {{"missing"},
       "3do-strings-cli: missing: " + SystemReason("No such file or directory", 2) +
           " (try '3do-strings-cli --help')\n"},
      {{"file"},
       "3do-strings-cli: file: " + SystemReason("Not a directory", 267) +
           " (try '3do-strings-cli --help')\n"},
      // The report onto an input file of the run, or made one.
      {{"-o", "m.3do"},
       "3do-strings-cli: -o m.3do: the report would overwrite an input file of the run (try "
       "'3do-strings-cli --help')\n"},
      {{"-o", "./m.3do", "."},
       "3do-strings-cli: -o ./m.3do: the report would overwrite an input file of the run (try "
       "'3do-strings-cli --help')\n"},
      {{"-o", "new.3do", "."},
       "3do-strings-cli: -o new.3do: the report would be a .3do file of the folder it reports "
       "on (try '3do-strings-cli --help')\n"},
  };
#ifdef _WIN32
  // The name as Windows takes it: case ignored, the trailing dot dropped.
  cases.push_back({{"-o", "M.3DO.", "."},
                   "3do-strings-cli: -o M.3DO.: the report would overwrite an input file of the "
                   "run (try '3do-strings-cli --help')\n"});
#else
  // Through a symbolic link, a hard link, and a link that leads nowhere yet.
  folder.MakeLink("sym.txt", "m.3do");
  ASSERT_EQ(::link((folder / "m.3do").c_str(), (folder / "hard.txt").c_str()), 0);
  folder.MakeLink("later.txt", "new.3do");
  for (const char* link : {"sym.txt", "hard.txt"}) {
    cases.push_back({{"--output=" + std::string(link)},
                     "3do-strings-cli: -o " + std::string(link) +
                         ": the report would overwrite an input file of the run (try "
                         "'3do-strings-cli --help')\n"});
  }
  cases.push_back({{"-olater.txt"},
                   "3do-strings-cli: -o later.txt: the report would be a .3do file of the "
                   "folder it reports on (try '3do-strings-cli --help')\n"});
#endif
  for (const Case& c : cases) {
    const CliResult result = RunCli(c.args, folder.path());
    EXPECT_EQ(result.exitCode, 2) << c.args[0];
    EXPECT_EQ(result.err, Text(c.err));
    EXPECT_EQ(result.out, "");
  }
  EXPECT_FALSE(folder.Exists("strings.txt"));
  EXPECT_FALSE(folder.Exists("out.txt"));
  EXPECT_FALSE(folder.Exists("new.3do"));
  EXPECT_EQ(folder.Read("m.3do"), model);
}

// Options as getopt_long reads them: bundled, with values joined or apart,
// mixed with folders, abbreviated, and ended by "--".
TEST(CliTest, OptionsTakeEveryUsualSpelling) {
  TempFolder folder;
  folder.MakeFolder("-odd");
  folder.MakeFolder("--help");
  folder.MakeFolder("sub");
  folder.Write("sub/m.3do", Block(Names({"x"})));
  struct Case {
    std::vector<std::string> args;
    std::string reported;  // the folder that gets a report
    int exitCode = 0;      // 4 for a folder without models
  } cases[] = {
      {{"--", "-odd"}, "-odd", 4},
      {{"--", "--help"}, "--help", 4},
      {{"-rj256", "."}, "sub"},
      {{"-j", "256", "-r"}, "sub"},
      {{"--jobs=256", "--recursive"}, "sub"},
      {{"--jobs", "1", ".", "-r"}, "sub"},
      {{"--rec"}, "sub"},
      {{"-osub/r.txt", "sub"}, "sub/r.txt"},
      {{"sub", "--output", "sub/r.txt"}, "sub/r.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " ... " + c.args.back());
    const CliResult result = RunCli(c.args, folder.path());
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    const std::string report =
        c.reported.ends_with(".txt") ? c.reported : c.reported + "/strings.txt";
    EXPECT_TRUE(folder.Exists(report));
    if (folder.Exists(report)) folder.Remove(report);
  }
}

// What follows a report that cannot be made.
constexpr const char* kElsewhere =
    "3do-strings-cli: --no-report checks without writing; -o FILE writes the report elsewhere\n";
constexpr const char* kElsewhereInTree =
    "3do-strings-cli: --no-report checks without writing; -o FILE writes a folder's report "
    "elsewhere (one DIR, no -r)\n";

TEST(CliTest, ReportThatCannotBeReplacedExitsOne) {
  TempFolder folder;
  folder.Write("a.3do", Block(Names({"abc"})));
  folder.MakeFolder("strings.txt");
  const CliResult result = RunCli({"."}, folder.path());
  EXPECT_EQ(result.exitCode, 1);
  // Windows refuses to delete a folder as a file: ERROR_ACCESS_DENIED.
  EXPECT_EQ(result.err, Text("3do-strings-cli: cannot delete strings.txt: " +
                             SystemReason("Is a directory", 5) + "\n" + kElsewhere));
  EXPECT_EQ(result.out, "");
}

// A report that cannot be made is followed by one line on what else to
// run: --no-report, or -o FILE; a folder given to -o is told that -o takes a
// file.
TEST(CliTest, ReportNotCreatedShowsWhatElseToRun) {
  TempFolder root;
  root.MakeFolder("m");
  root.Write("m/a.3do", Block(Names({"abc"})));
  root.MakeFolder("taken");
  root.Write("taken/a.3do", Block(Names({"abc"})));
  root.MakeFolder("taken/strings.txt");
  root.MakeFolder("out");
  const std::string isFolder = SystemReason("Is a directory", 5);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  std::vector<Case> cases = {
      {{"-o", "out", "m"},
       "3do-strings-cli: cannot create out: " + isFolder +
           "\n3do-strings-cli: -o takes a file, not a folder (such as -o " +
           Native("out/strings.txt") + ")\n"},
      {{"m", "taken"},
       "3do-strings-cli: cannot delete " + Native("taken/strings.txt") + ": " + isFolder + "\n" +
           kElsewhereInTree},
  };
#ifndef _WIN32
  cases.push_back({{"--output=.", "m"},
                   "3do-strings-cli: cannot create .: Is a directory\n3do-strings-cli: -o takes a "
                   "file, not a folder (such as -o strings.txt)\n"});
  // A folder that its user may not write to, as nobody when the tests run as
  // root.
  root.MakeFolder("locked");
  root.Write("locked/a.3do", Block(Names({"abc"})));
  OpenToAll(root);
  ASSERT_EQ(::chmod((root / "locked").c_str(), 0555), 0);
  cases.push_back({{"locked"},
                   "3do-strings-cli: cannot create locked/strings.txt: Permission denied\n" +
                       std::string(kElsewhere)});
  cases.push_back({{"-r", "--missing", "locked", "m"},
                   "3do-strings-cli: cannot create locked/strings.txt: Permission denied\n" +
                       std::string(kElsewhereInTree) +
                       "wrote m/strings.txt: 1 input file, 1 name reported, 0 failed\n"
                       "1 folder, 1 input file, 1 name, 1 without companions, 0 failed\n"});
  cases.push_back({{"-o", "locked/r.txt", "m"},
                   "3do-strings-cli: cannot create locked/r.txt: Permission denied\n" +
                       std::string(kElsewhere)});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " ... " + c.args.back());
    const CliResult result = RunCli(c.args, root.path(), {.asNobody = true});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, Text(c.err));
  }
  EXPECT_FALSE(root.Exists("out/strings.txt"));
#ifndef _WIN32
  ::chmod((root / "locked").c_str(), 0700);
#endif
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
                             SystemReason("", ERROR_SHARING_VIOLATION) + "\n" + kElsewhere));
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(folder.Read("strings.txt"), "old report");
}

// Paths in the output take the separator the folder was typed with: '/'
// when it holds '/' alone, else '\' throughout. A drive alone, its current
// folder, takes none. A file that a lookup from another folder finds is
// struck off the unused whatever the separator.
TEST(CliTest, PathsKeepTheSeparatorTheFolderWasTypedWith) {
  TempFolder root;
  for (const char* folder : {"up", "up/sub", "up/sub/m"}) root.MakeFolder(folder);
  root.Write("up/sub/a.3do", Block(Names({"m/old"})));
  root.Write("up/sub/m/f.3do", Block(Names({"zz"})));
  root.Write("up/sub/m/old.mip", "");
  root.Write("up/sub/m/stray.srb", "");
  const std::string drive = root.path().substr(0, 2);
  ASSERT_EQ(drive[1], ':') << root.path();
  const struct {
    std::string typed;
    std::string workingFolder;
    // The paths of up/sub/m's files start so.
    std::string files;
  } cases[] = {
      {"up/sub", root.path(), "up/sub/m/"},          {"./up/sub/", root.path(), "./up/sub/m/"},
      {"up\\sub", root.path(), "up\\sub\\m\\"},      {"up/sub\\", root.path(), "up\\sub\\m\\"},
      {".\\up/sub", root.path(), ".\\up\\sub\\m\\"}, {drive, root / "up\\sub", drive + "m\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const CliResult result =
        RunCli({"-r", "--no-report", "--missing", "--unused", c.typed}, c.workingFolder);
    EXPECT_EQ(result.exitCode, 3) << result.err;
    EXPECT_EQ(result.out, Text(c.files + "f.3do:0xc: zz\n" + c.files + "stray.srb\n"));
    const std::string folder = c.files.substr(0, c.files.size() - 1);
    EXPECT_NE(result.err.find(Text("\nchecked " + folder + ": ")), std::string::npos) << result.err;
  }
}

TEST(CliTest, EightBitFolderNamesPassAsAnsiBytes) {
  TempFolder parent;
  parent.MakeFolder("mod\xE4ls");
  parent.Write("mod\xE4ls/w\xE4gen.3do", Block(Names({"\xE4x"})));
  parent.Write("mod\xE4ls/\xE4X.MIP", "");
  const CliResult result = RunCli({"mod\xE4ls"}, parent.path());
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out,
            Text("wrote mod\xE4ls\\strings.txt: 1 input file, 1 name reported, 0 failed\n"));
  EXPECT_EQ(parent.Read("mod\xE4ls/strings.txt"),
            "\r\n***w\xE4gen.3do***\r\n\xE4x:mip\r\n 12 00000004 4 \r\n");
}

// On Windows MAX_PATH stays the longest path: a folder whose full path
// passes it cannot be listed, so -r names it, whether it holds input files
// or not, and goes no deeper. The folders above it are reported.
TEST(CliTest, FolderPastMaxPathIsNamed) {
  TempFolder root;
  // Folders of 60 characters below a first one sized so that the third
  // one's report fits within MAX_PATH and the fourth folder does not.
  const size_t base = root.path().size() + 1;
  constexpr size_t kLastFull = MAX_PATH - 40;
  ASSERT_LT(base + 2 * 61, kLastFull) << "the temporary folder's path is too long";
  std::vector<std::string> names = {std::string(kLastFull - base - 2 * 61, 'f')};
  for (char c : {'b', 'c', 'd', 'e'}) names.push_back(std::string(60, c));
  std::string path;
  std::vector<std::string> paths;
  for (const std::string& name : names) {
    path += (path.empty() ? "" : "\\") + name;
    paths.push_back(path);
    const std::wstring wide(path.begin(), path.end());
    root.MakeFolderWide(wide);
    root.WriteWide(wide + L"\\m.3do", Block(Names({"x"})));
  }
  ASSERT_EQ(root.path().size() + 1 + paths[2].size(), kLastFull);
  const CliResult result = RunCli({"-r", names[0]}, root.path());
  EXPECT_EQ(result.exitCode, 4);
  EXPECT_EQ(result.err, Text("3do-strings-cli: cannot open folder " + paths[3] + ": " +
                             SystemReason("", ERROR_FILENAME_EXCED_RANGE) + "\n"));
  std::string out;
  for (size_t k = 0; k < 3; ++k) {
    out += "wrote " + paths[k] + "\\strings.txt: 1 input file, 1 name reported, 0 failed\n";
  }
  EXPECT_EQ(result.out,
            Text(out + "3 folders, 3 input files, 3 names, 3 without companions, 0 failed\n"));
}

// Names that a downloaded archive may hold, made through the wide functions
// with characters that code page 1252 has no form for. Through the ANSI
// functions each would be its look-alike: tree\x\..\..\victim, full.3do,
// ..\outside\s.3do, ab.mip, and an argument tree\..\victim. None may lead
// to the file or folder it looks like: nothing is read or written outside
// the tree, and full.3do is read once.
TEST(CliTest, NamesWithoutAnAnsiFormLeadToNothingElse) {
  if (::GetACP() != 1252) GTEST_SKIP() << "the names are chosen for code page 1252";
  const std::string noForm = "the name has characters outside the ANSI code page";
  // In the file system's order, by the names' own characters upper-cased.
  const std::string inputs =
      "tree\\..?outside?s.3do: " + noForm + "\n" + "tree\\????.3do: " + noForm + "\n";
  const struct {
    const char* what;
    std::vector<std::string> args;
    const wchar_t* wideArg;
    int exitCode;
    std::string out;
    std::string err;
  } cases[] = {
      {"one folder",
       {"tree"},
       nullptr,
       4,
       "wrote tree\\strings.txt: 3 input files, 1 name reported, 2 failed\n",
       inputs},
      {"the tree",
       {"-r", "tree"},
       nullptr,
       4,
       "wrote tree\\strings.txt: 3 input files, 1 name reported, 2 failed\n"
       "1 folder, 3 input files, 1 name, 1 without companions, 2 failed\n",
       inputs + "3do-strings-cli: cannot open folder tree\\x?..?..?victim: " + noForm + "\n"},
      {"--unused",
       {"--unused", "--no-report", "tree"},
       nullptr,
       4,
       "",
       // A model that failed could name real.mip; no name can name the other.
       inputs + "checked tree: 3 input files, 1 name reported, 2 failed\n" +
           "tree\\??.mip: unused, not listed: " + noForm + "\n" +
           "3do-strings-cli: tree: 1 file not listed as unused: tree\\..?outside?s.3do was not "
           "read to its end\n"},
      {"an argument",
       {"-r"},
       L"tree\xFF3C..\xFF3Cvictim",
       2,
       "",
       "3do-strings-cli: an argument has characters outside the ANSI code page (try "
       "'3do-strings-cli --help')\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder root;
    root.MakeFolder("tree");
    root.Write("tree/full.3do", Block(Names({"main"})));
    root.Write("tree/real.mip", "");
    root.WriteWide(L"tree\\\xFF46\xFF55\xFF4C\xFF4C.3do", Block(Names({"wide"})));
    root.WriteWide(L"tree\\..\xFF3Coutside\xFF3Cs.3do", Block(Names({"wide"})));
    root.WriteWide(L"tree\\\xFF41\xFF42.mip", "");
    root.MakeFolderWide(L"tree\\x\xFF3C..\xFF3C..\xFF3Cvictim");
    root.WriteWide(L"tree\\x\xFF3C..\xFF3C..\xFF3Cvictim\\m.3do", Block(Names({"wide"})));
    for (const char* elsewhere : {"outside", "victim"}) {
      root.MakeFolder(elsewhere);
      root.Write(std::string(elsewhere) + "/s.3do", Block(Names({"secret"})));
      root.Write(std::string(elsewhere) + "/full.mip", "");
    }

    const CliResult result = RunCli(c.args, root.path(), {.wideArg = c.wideArg});
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_EQ(result.out, Text(c.out));
    EXPECT_EQ(result.err, Text(c.err));
    for (const char* elsewhere : {"outside", "victim"}) {
      EXPECT_FALSE(root.Exists(std::string(elsewhere) + "/strings.txt")) << elsewhere;
    }
    if (!root.Exists("tree/strings.txt")) continue;
    const std::string report = root.Read("tree/strings.txt");
    const std::string full = testing::Heading("full.3do") + "main" + std::string(testing::kNoMatch);
    EXPECT_NE(report.find(full), std::string::npos) << report;
    EXPECT_EQ(report.find(full), report.rfind(full)) << "full.3do read twice: " << report;
    for (const char* failed : {"????.3do", "..?outside?s.3do"}) {
      EXPECT_NE(report.find(testing::Heading(failed) + "there was an error!\r\n"),
                std::string::npos)
          << report;
    }
    EXPECT_EQ(report.find("wide"), std::string::npos) << report;
    EXPECT_EQ(report.find("secret"), std::string::npos) << report;
  }
}
#else

TEST(CliTest, SummaryThatCannotBeWrittenExitsOne) {
  TempFolder folder;
  folder.Write("a.3do", Block(Names({"abc"})));
  const CliResult result = RunCli({"."}, folder.path(), {.stdoutPath = "/dev/full"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err,
            "3do-strings-cli: cannot write to standard output: No space left on device\n");
  EXPECT_TRUE(folder.Exists("strings.txt"));
}

// Reads what the terminal shows into shown until stop(shown) holds, the
// child has gone or nothing comes for 10 s.
template <typename Stop>
void ReadTerminal(int terminal, std::string& shown, const Stop& stop) {
  char chunk[4096];
  while (!stop(shown)) {
    pollfd ready = {terminal, POLLIN, 0};
    if (::poll(&ready, 1, 10000) <= 0) break;
    const ssize_t got = ::read(terminal, chunk, sizeof chunk);
    if (got <= 0) break;  // EIO once the child has gone
    shown.append(chunk, static_cast<size_t>(got));
  }
}

// What the CLI shows on a terminal of width columns (0: the pty's default),
// run with args in folder; stdout goes to /dev/null unless it goes to the
// terminal too.
std::string OnTerminal(const TempFolder& folder, std::vector<std::string> args,
                       unsigned short width, bool stdoutOnTerminal = false) {
  winsize size = {24, width, 0, 0};
  int terminal = -1;
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, width != 0 ? &size : nullptr);
  EXPECT_GE(pid, 0);
  if (pid < 0) return "";
  if (pid == 0) {
    const int out = stdoutOnTerminal ? 1 : ::open("/dev/null", O_WRONLY);
    if (out < 0 || ::dup2(out, 1) < 0 || ::chdir(folder.path().c_str()) != 0) ::_exit(127);
    std::vector<char*> argv = {const_cast<char*>(CLI_PATH)};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(CLI_PATH, argv.data());
    ::_exit(127);
  }
  std::string shown;
  ReadTerminal(terminal, shown, [](const std::string&) { return false; });
  ::close(terminal);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
  if (!stdoutOnTerminal) {
    EXPECT_EQ(shown.find("\033[K", shown.size() - 3), shown.size() - 3) << "line not cleared";
  }
  return shown;
}

TEST(CliTest, LiveLineOnlyOnATerminal) {
  TempFolder folder;
  folder.Write("a.3do", Block(Names({"abc"})));
  const std::string shown = OnTerminal(folder, {}, 0);
  EXPECT_NE(shown.find("0/1 files, 0 names"), std::string::npos) << shown;
}

TEST(CliTest, NoLiveLineAmidAReportOnTheTerminal) {
  TempFolder folder;
  folder.Write("a.3do", Block(Names({"abc"})));
  for (const char* output : {"-", "/dev/stdout"}) {
    const std::string shown = OnTerminal(folder, {"-o", output}, 0, true);
    // The terminal turns each "\n" into "\r\n".
    EXPECT_NE(shown.find("***a.3do***\r\r\nabc===> No matching files found!"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("wrote "), std::string::npos) << shown;
    EXPECT_EQ(shown.find("\033[K"), std::string::npos) << shown;
  }
}

TEST(CliTest, LiveLineFitsTheTerminal) {
  TempFolder folder;
  for (const char* sub : {"a", "b", "c"}) {
    folder.MakeFolder(sub);
    folder.Write(std::string(sub) + "/m.3do", Block(Names({std::string(200, 'n') + "end"})));
  }
  struct Case {
    unsigned short width;
    std::string first;  // the first line drawn
  } cases[] = {
      // The walk goes on while the first folder runs: the count grows.
      {30, "0/1+ folders, 0/1 files, 0 na"},
      {100, "0/1+ folders, 0/1 files, 0 names  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const std::string shown = OnTerminal(folder, {"-r", "-j", "1"}, c.width);
    constexpr std::string_view kClear = "\r\033[K";
    EXPECT_EQ(shown.find(std::string(kClear) + c.first), 0u) << shown;
    // Every line drawn stays short of the last column.
    for (size_t at = 0; at < shown.size(); at += kClear.size()) {
      const size_t next = std::min(shown.find(kClear, at + 1), shown.size());
      EXPECT_LT(next - at - kClear.size(), c.width) << shown.substr(at, next - at);
      at = next - kClear.size();
    }
  }
}

TEST(CliTest, DeepTreeNeedsFewOpenFiles) {
  TempFolder root;
  std::string path = ".";
  constexpr int kDepth = 100;
  for (int level = 0; level < kDepth; ++level) {
    path += "/d";
    root.MakeFolder(path);
    root.Write(path + "/m.3do", Block(Names({"x"})));
  }
  const CliResult result = RunCli({"-r", "-j", "4"}, root.path(), {.fileLimit = 64});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(
      result.out.ends_with("100 folders, 100 input files, 100 names, 100 without "
                           "companions, 0 failed\n"))
      << result.out;
  EXPECT_TRUE(root.Exists(path + "/strings.txt"));
}

// Folders given by the hundred are opened one after another as their turn
// comes, not all at once before the first runs; so is one folder given a
// hundred times.
TEST(CliTest, ManyFoldersGivenNeedFewOpenFiles) {
  TempFolder root;
  std::vector<std::string> args = {"-j", "2"};
  std::vector<std::string> sameArgs = {"-j", "2"};
  for (int k = 0; k < 100; ++k) {
    const std::string name = "f" + std::to_string(k);
    root.MakeFolder(name);
    root.Write(name + "/m.3do", Block(Names({"x"})));
    args.push_back(name);
    sameArgs.push_back("f0");
  }
  for (const bool recursive : {false, true}) {
    if (recursive) {
      args.push_back("-r");
      sameArgs.push_back("-r");
    }
    const CliResult result = RunCli(args, root.path(), {.fileLimit = 16});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.out.ends_with(
        "100 folders, 100 input files, 100 names, 100 without companions, 0 failed\n"))
        << result.out;
    const CliResult same = RunCli(sameArgs, root.path(), {.fileLimit = 16});
    EXPECT_EQ(same.exitCode, 0) << same.err;
    EXPECT_EQ(same.err, "");
    EXPECT_EQ(same.out,
              "wrote f0/strings.txt: 1 input file, 1 name reported, 0 failed\n"
              "1 folder, 1 input file, 1 name, 1 without companions, 0 failed\n");
  }
}

// Fewer files allowed open than the workers asked for hold: the run fits its
// workers to what is left, so that no healthy model gets the error line and
// the output is that of any -j; where not even one worker fits, the run says
// so and exits 1 before it writes anything. A soft limit below the hard one
// is raised first.
TEST(CliTest, WorkersFitTheFilesThatMayBeOpened) {
  TempFolder root;
  // Chains of folders deeper than the walk holds open, with subfolders
  // beside each level; folders whose large models keep many workers busy
  // at once; models that look two folders down.
  std::vector<std::string> folders;
  for (int chain = 0; chain < 4; ++chain) {
    std::string folder = "c" + std::to_string(chain);
    for (int level = 0; level < 6; ++level) {
      folder += "/l" + std::to_string(level);
      for (const std::string& sub : {folder, folder + "/s0", folder + "/s1"})
        folders.push_back(sub);
    }
  }
  for (int k = 0; k < 24; ++k) folders.push_back("w/" + std::to_string(k));
  const std::string large(size_t{1} << 20, '\0');
  for (const std::string& folder : folders) {
    std::filesystem::create_directories(root / (folder + "/x/y"));
    root.Write(folder + "/x/y/z.mip", "");
    root.Write(folder + "/m.3do", (folder.starts_with("w/") ? large : std::string()) +
                                      Block(Names({"x/y/z", "x/*", "?"})));
    root.Write(folder + "/n.3do", Block(Names({"x/y/z", "n"})));
  }
  const auto reportsWithErrorLine = [&] {
    int count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path())) {
      if (entry.path().filename() != "strings.txt") continue;
      const std::string report = root.Read(entry.path().string().substr(root.path().size() + 1));
      if (report.find("there was an error!") != std::string::npos) ++count;
    }
    return count;
  };
  const auto removeReports = [&] {
    std::vector<std::filesystem::path> reports;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path())) {
      if (entry.path().filename() == "strings.txt") reports.push_back(entry.path());
    }
    for (const auto& report : reports) std::filesystem::remove(report);
    return reports.size();
  };
  const CliResult unlimited = RunCli({"-r", "-j", "1"}, root.path());
  ASSERT_EQ(unlimited.exitCode, 0) << unlimited.err;
  ASSERT_TRUE(
      unlimited.out.ends_with("96 folders, 192 input files, 480 names, 96 without "
                              "companions, 0 failed\n"))
      << unlimited.out;
  ASSERT_EQ(removeReports(), 96u);
  struct Case {
    unsigned long soft;
    unsigned long hard;
    bool fits;
  };
  // 12 leaves 9 once the standard streams are open, too few for one
  // worker; 16 leaves room for one; up to 32, 16 workers held too many.
  const Case cases[] = {{8, 8, false},  {12, 12, false}, {16, 16, true},     {24, 24, true},
                        {32, 32, true}, {64, 64, true},  {1024, 1024, true}, {8, 4096, true}};
  for (const Case& c : cases) {
    for (const char* jobs : {"1", "3", "16"}) {
      SCOPED_TRACE(std::to_string(c.soft) + "/" + std::to_string(c.hard) + " files, -j " + jobs);
      const CliResult result =
          RunCli({"-r", "-j", jobs}, root.path(), {.fileLimit = c.soft, .fileHardLimit = c.hard});
      if (c.fits) {
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, unlimited.out);
        EXPECT_EQ(reportsWithErrorLine(), 0);
        EXPECT_EQ(removeReports(), folders.size());
      } else {
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.err.starts_with("3do-strings-cli: too few open files allowed: ") &&
                    result.err.ends_with(" (raise the limit: ulimit -n)\n"))
            << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(removeReports(), 0u);
      }
    }
  }
}

// Makes folders named names[0]/names[1]/... under the folder fd, each opened
// from the last, so at any depth; files[k] is written as m.3do into the
// folder at depth k + 1 when not empty.
void MakeDeepTree(int fd, const std::vector<std::string>& names,
                  const std::vector<std::string>& files) {
  int at = ::dup(fd);
  for (size_t k = 0; k < names.size(); ++k) {
    ASSERT_EQ(::mkdirat(at, names[k].c_str(), 0777), 0) << k;
    const int next = ::openat(at, names[k].c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(next, 0) << k;
    ::close(at);
    at = next;
    if (k < files.size() && !files[k].empty()) {
      const int file = ::openat(at, "m.3do", O_WRONLY | O_CREAT, 0666);
      ASSERT_GE(file, 0);
      ASSERT_EQ(::write(file, files[k].data(), files[k].size()),
                static_cast<ssize_t>(files[k].size()));
      ::close(file);
    }
  }
  ::close(at);
}

// Removes name under the folder fd and all it holds, at any depth.
void RemoveDeepTree(int fd, const char* name) {
  const int at = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  ASSERT_GE(at, 0) << name;
  DIR* dir = ::fdopendir(at);
  std::vector<std::pair<std::string, bool> > entries;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string child = entry->d_name;
    if (child != "." && child != "..") entries.emplace_back(child, entry->d_type == DT_DIR);
  }
  for (const auto& [child, isFolder] : entries) {
    if (isFolder) {
      RemoveDeepTree(at, child.c_str());
    } else {
      ::unlinkat(at, child.c_str(), 0);
    }
  }
  ::closedir(dir);
  ASSERT_EQ(::unlinkat(fd, name, AT_REMOVEDIR), 0) << name;
}

// A tree deeper than the longest path the system opens is walked to its end:
// folders too deep to name are a problem only where they hold input files,
// and say so briefly.
TEST(CliTest, TreeDeeperThanTheLongestPath) {
  TempFolder root;
  const int rootFd = ::open(root.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(rootFd, 0);
  // Folders of 199 bytes: paths pass 4096 bytes from the 22nd on.
  std::vector<std::string> names = {"deep"};
  for (int k = 1; k < 30; ++k) names.push_back(std::string(199, static_cast<char>('a' + k % 26)));
  std::vector<std::string> files(30);
  files[9] = Block(Names({"x"}));   // named whole
  files[24] = Block(Names({"y"}));  // too deep
  files[29] = Block(Names({"z"}));  // deeper still, below folders without input files
  MakeDeepTree(rootFd, names, files);

  std::string path = ".";
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back(path = JoinPath(path, name));
  ASSERT_LT(paths[9].size(), 4096u);
  ASSERT_GT(paths[21].size(), 4096u);
  const CliResult result = RunCli({"-r", "-j", "2"}, root.path(), {.fileLimit = 16});
  EXPECT_EQ(result.exitCode, 4);
  EXPECT_EQ(result.err, "3do-strings-cli: cannot open folder .../" + names[24] +
                            ": its path is longer than 4095 bytes\n"
                            "3do-strings-cli: cannot open folder .../" +
                            names[29] + ": its path is longer than 4095 bytes\n");
  EXPECT_EQ(result.out, "wrote " + paths[9] +
                            "/strings.txt: 1 input file, 1 name reported, 0 failed\n"
                            "1 folder, 1 input file, 1 name, 1 without companions, 0 failed\n");
  RemoveDeepTree(rootFd, "deep");
  ::close(rootFd);
}

// The lines of text, each without its newline.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Bytes from file names and models never reach the output as controls, and
// one finding is one line.
TEST(CliTest, PathsAndNamesWithControlsAreQuoted) {
  TempFolder root;
  root.MakeFolder("x");
  root.Write("x/m\nforged.3do", Block(Names({"texture_nobody_ships"})));
  root.Write("x/e\x1b[31m.3do", "");
  root.Write("x/c.3do", Block(Names({"a\xC2\x9B"
                                     "b"})));
  root.Write("x/r.3do", Block(Names({"\x1b]0;t\x07"})));
  root.MakeFolder("d\ny");
  root.Write("d\ny/k.3do", Block(Names({"q"})));
  root.Write("d\ny/u\x1b.mip", "");

  const CliResult result = RunCli({"-r", "--missing", "--unused", "."}, root.path());
  EXPECT_EQ(result.exitCode, 4) << result.err;
  const std::string shown = result.out + result.err;
  EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
  EXPECT_EQ(shown.find("\xC2\x9B"), std::string::npos) << shown;
  const std::vector<std::string> out = Lines(result.out);
  const std::vector<std::string> err = Lines(result.err);
  for (const char* line : {
           "\"d\\ny/k.3do\":0xc: q",
           "\"x/m\\nforged.3do\":0xc: texture_nobody_ships",
           "x/c.3do:0xc: \"a\\302\\233b\"",
           "\"d\\ny/u\\033.mip\"",
       }) {
    EXPECT_EQ(std::ranges::count(out, line), 1) << line << "\n" << result.out;
  }
  for (const char* line : {
           "\"x/e\\033[31m.3do\": empty file",
           "x/r.3do: name \"\\033]0;t\\a\" refused: it holds a control byte",
       }) {
    EXPECT_EQ(std::ranges::count(err, line), 1) << line << "\n" << result.err;
  }
  const auto wrote = [](const std::string& line) {
    return line.starts_with("wrote \"d\\ny/strings.txt\": 1 input file,");
  };
  EXPECT_EQ(std::ranges::count_if(out, wrote) + std::ranges::count_if(err, wrote), 1) << shown;
  // The forged name is one line, not three.
  EXPECT_EQ(
      std::ranges::count_if(
          out, [](const std::string& line) { return line.find("forged") != std::string::npos; }),
      1);
  EXPECT_TRUE(root.Exists("d\ny/strings.txt"));
}

// A user who may start no more threads gets the run done all the same, by
// the main thread.
TEST(CliTest, WorkersThatCannotStartLeaveTheRunToTheOthers) {
  if (!DropsToNobody({.asNobody = true})) GTEST_SKIP() << "needs root to run as nobody";
  TempFolder root;
  for (const char* sub : {"a", "b", "c", "d", "e", "f"}) {
    root.MakeFolder(sub);
    root.Write(std::string(sub) + "/m.3do", Block(Names({"abc", sub})));
  }
  OpenToAll(root);
  const CliResult one = RunCli({"-r", "-j", "1", "--json"}, root.path(), {.asNobody = true});
  ASSERT_EQ(one.exitCode, 0) << one.err;
  const CliResult held =
      RunCli({"-r", "-j", "8", "--json"}, root.path(), {.asNobody = true, .processLimit = 1});
  EXPECT_EQ(held.exitCode, 0);
  EXPECT_EQ(held.err, "");
  EXPECT_EQ(held.out, one.out);
}

#endif

// One folder named in several ways, or inside another folder's tree, is
// reported once, under its first path in byte order: its files count once,
// --unused is right, and parallel workers never meet in one report.
TEST(CliTest, EachFolderOnceHoweverItIsNamed) {
  TempFolder root;
  root.MakeFolder("a");
  root.Write("a/m.3do", Block(Names({"tex"})));
  root.Write("a/tex.mip", "");
  root.Write("a/stray.srb", "");
  root.MakeFolder("a/b");
  root.Write("a/b/m.3do", Block(Names({"x"})));
  const std::string b = JoinPath("./a", "b");
  const std::string stray = JoinPath("./a", "stray.srb") + "\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--unused", "-j", "4", "a", "a/", "./a", "a/../a"},
       "wrote ./a/strings.txt: 1 input file, 1 name reported, 0 failed\n"
       "1 folder, 1 input file, 1 name, 0 without companions, 1 unused file, 0 failed\n"},
      {{"--unused", "-r", "-j", "4", "a", "./a", "a/b", "a/../a/b"},
       "wrote ./a/strings.txt: 1 input file, 1 name reported, 0 failed\n"
       "wrote " +
           ReportPath(b) +
           ": 1 input file, 1 name reported, 0 failed\n"
           "2 folders, 2 input files, 2 names, 1 without companions, 1 unused file, 0 failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    // Workers that met in one folder failed most of the time.
    for (int round = 0; round < 5; ++round) {
      const CliResult result = RunCli(c.args, root.path());
      EXPECT_EQ(result.exitCode, 3) << result.err;
      EXPECT_EQ(result.err, Text(c.err));
      EXPECT_EQ(result.out, Text(stray));
    }
  }
}

// The names of file (its path in folder) that --missing lists: every name the
// scanner finds that is not excluded and has no companion, with its offset.
std::string ExpectedMissing(const TempFolder& folder, const std::string& file,
                            const std::vector<std::string>& withCompanions) {
  const std::string bytes = folder.Read(file);
  std::string lines;
  int64_t offset = 0;
  StringBlockScanner* scanning = nullptr;
  const auto onName = [&](std::string_view name) {
    offset = scanning->nameOffset();
    if (IsExcludedName(name) || std::ranges::count(withCompanions, name) != 0) return;
    char hex[24];
    const auto end = std::to_chars(hex, hex + sizeof hex, offset, 16).ptr;
    lines += Native(file) + ":0x" + std::string(hex, end) + ": " + std::string(name) + "\n";
  };
  const auto onBlockEnd = [](int32_t, std::string_view, int32_t) {};
  StringBlockScanner scanner(static_cast<int64_t>(bytes.size()), onName, onBlockEnd);
  scanning = &scanner;
  scanner.Feed(bytes);
  scanner.Finish();
  return lines;
}

// A run started with standard input and output closed prints nothing into
// the reports it opens, at any number of workers.
TEST(CliTest, ClosedStandardStreamsTakeNoReport) {
  TempFolder root;
  for (const char* sub : {"a", "b"}) {
    root.MakeFolder(sub);
    root.Write(std::string(sub) + "/m.3do", Block(Names({"abc"})));
  }
  const std::string report =
      "\r\n***m.3do***\r\nabc===> No matching files found!\r\n 12 00000005 5 \r\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--missing", "a"},
        std::vector<std::string>{"-r", "-j", "2", "--missing", "--unused", "."}}) {
    SCOPED_TRACE(args.size());
    const CliResult result = RunCli(args, root.path(), {.closeStdin = true, .closeStdout = true});
    EXPECT_EQ(result.exitCode, 3);
    // The summaries, which keep out of the findings' way.
    std::string err =
        "wrote " + Native("a/strings.txt") + ": 1 input file, 1 name reported, 0 failed\n";
    if (args.size() > 2) {
      err += "wrote " + Native("b/strings.txt") +
             ": 1 input file, 1 name reported, 0 failed\n"
             "2 folders, 2 input files, 2 names, 2 without companions, 0 unused files, 0 failed\n";
    }
    EXPECT_EQ(result.err, Text(err));
    EXPECT_EQ(root.Read("a/strings.txt"), report);
    if (args.size() > 2) {
      EXPECT_EQ(root.Read("b/strings.txt"), report);
    }
  }
}

// A report that goes to standard output's own file, by any name, keeps the
// summary out of its way, as -o - does.
TEST(CliTest, ReportOnStandardOutputsFileGetsItWhole) {
  TempFolder folder;
  folder.Write("a.3do", Block(Names({"abc"})));
  const std::string report =
      "\r\n***a.3do***\r\nabc===> No matching files found!\r\n 12 00000005 5 \r\n";
  TempFolder elsewhere;
  const std::string file = elsewhere / "r.txt";
#ifndef _WIN32
  // (Windows refuses to create a file that standard output holds open.)
  for (const std::string& output : {file, std::string("/dev/stdout")}) {
    SCOPED_TRACE(output);
    const CliResult result =
        RunCli({"-o", output, folder.path()}, elsewhere.path(), {.stdoutPath = file.c_str()});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(elsewhere.Read("r.txt"), report);
    EXPECT_EQ(result.err, Text("wrote " + output + ": 1 input file, 1 name reported, 0 failed\n"));
  }
#endif
  const CliResult findings = RunCli({"-o", file, "--missing", folder.path()}, elsewhere.path(),
                                    {.stdoutPath = file.c_str()});
  EXPECT_EQ(findings.exitCode, 2);
  EXPECT_EQ(findings.err,
            Text("3do-strings-cli: -o " + file +
                 " puts the report on standard output: not with --missing, --unused or --json "
                 "(try '3do-strings-cli --help')\n"));
  // Another file is no standard output.
  const CliResult other = RunCli({"-o", elsewhere / "s.txt", folder.path()}, elsewhere.path(),
                                 {.stdoutPath = file.c_str()});
  EXPECT_EQ(other.exitCode, 0);
  EXPECT_EQ(elsewhere.Read("s.txt"), report);
  EXPECT_EQ(elsewhere.Read("r.txt"),
            Text("wrote " + (elsewhere / "s.txt") + ": 1 input file, 1 name reported, 0 failed\n"));
}

TEST(CliTest, MissingListsNamesWithoutCompanionsAtTheScannersOffsets) {
  TempFolder folder;
  folder.MakeFolder("sub");
  // Junk before, between and inside blocks moves the offsets about; the
  // excluded "head" has no companion but is never listed.
  folder.Write("sub/m.3do", "junk" + Block(Names({"one", "head", "two"})) + "NRT" +
                                Block(Names({"thr\xE9"
                                             "e",
                                             "one"})) +
                                "tail");
  folder.Write("sub/one.MIP", "");
  folder.Write("sub/b.3do", Block(Names({"car", "sub"})));
  folder.Write("sub/sub.srb", "");

  const CliResult quiet = RunCli({"sub"}, folder.path());
  EXPECT_EQ(quiet.exitCode, 0);
  const CliResult result = RunCli({"--missing", "sub"}, folder.path());
  EXPECT_EQ(result.exitCode, 3);
  const std::string missing = ExpectedMissing(folder, "sub/m.3do", {"one"});
  EXPECT_EQ(missing, Native("sub/m.3do:0x19: two\n") + Native("sub/m.3do:0x2c: thr\xE9"
                                                              "e\n"));
  // Standard output holds the findings alone; the summary goes to stderr.
  EXPECT_EQ(result.out, Text(missing));
  EXPECT_EQ(result.err, quiet.out);

  // Nothing missing: exit 0 with --missing too, and nothing on stdout.
  folder.Remove("sub/m.3do");
  const CliResult none = RunCli({"--missing", "sub"}, folder.path());
  EXPECT_EQ(none.exitCode, 0);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, Text("wrote " + Native("sub/strings.txt") +
                           ": 1 input file, 1 name reported, 0 failed\n"));
}

// A folder's unused files come in the byte order of their names, where
// names share their first bytes too.
TEST(CliTest, UnusedFilesInByteOrder) {
  TempFolder folder;
  folder.Write("m.3do", Block(Names({"texture_long_a"})));
  std::vector<std::string> unused = {"texture_long_b.mip",
                                     "texture_long_.mip",
                                     "texture.MIP",
                                     "textur.srb",
                                     "Z.mip",
                                     "a.mip",
                                     "ab.srb"};
#ifndef _WIN32
  unused.push_back("\xE9.mip");
#endif
  // Found, so not listed.
  folder.Write("texture_long_a.mip", "");
  folder.Write("texture_long_a.srb", "");
  // A few names, then hundreds more, which are sorted another way, then
  // thousands, which a spare worker sorts while the folder runs: names of
  // every length that share their first 8 bytes or differ in any of them,
  // in bytes above 0x7F too.
  for (const int more : {0, 1000, 5000}) {
    SCOPED_TRACE(std::to_string(more) + " more");
    for (int k = 0; k < more; ++k) {
      std::string name = more > 1000  ? "zz" + std::to_string(k * 7919 % 100003)
                         : k % 3 == 0 ? "texture_" + std::to_string(k * 7919 % 1000)
                         : k % 3 == 1
                             ? std::string(static_cast<size_t>(k % 11), 'q') + std::to_string(k)
                             : "t" + std::to_string(k % 10);
#ifndef _WIN32
      if (k % 5 == 0) name += static_cast<char>(0x80 + k % 100);
#endif
      name += k % 2 == 0 ? ".mip" : ".SRB";
      if (more > 1000 || std::ranges::find(unused, name) == unused.end()) unused.push_back(name);
    }
    for (const std::string& file : unused) folder.Write(file, "");
    std::vector<std::string> sorted = unused;
    std::ranges::sort(sorted);
    std::string expected;
    for (const std::string& file : sorted) expected += file + '\0';
    for (const char* jobs : {"1", "2"}) {
      const CliResult result = RunCli({"--unused", "--no-report", "-0", "-j", jobs}, folder.path());
      EXPECT_EQ(result.exitCode, 3) << result.err;
      EXPECT_TRUE(result.out == expected) << "-j " << jobs;
    }
  }
}

TEST(CliTest, UnusedListsCompanionFilesNoLookupFound) {
  TempFolder folder;
  // top.3do finds tex.mip exactly, wheel.srb through a wildcard, and
  // sub/deep.mip through a subfolder; s.3do finds its own b.srb.
  folder.Write("top.3do", Block(Names({"tex", "wh*l", "sub/deep"})));
  folder.Write("tex.mip", "");
  folder.Write("wheel.srb", "");
  folder.Write("lonely.MIP", "");
  // Hidden files are no one's texture.
  folder.Write(".old.mip", "");
#ifdef _WIN32
  ASSERT_TRUE(::SetFileAttributesA((folder / ".old.mip").c_str(), FILE_ATTRIBUTE_HIDDEN));
#endif
  folder.Write("other.3do.mip.txt", "");
  folder.Write("model.3do", Block(Names({"head"})));
  folder.MakeFolder("sub");
  folder.Write("sub/s.3do", Block(Names({"b"})));
  folder.Write("sub/b.srb", "");
  folder.Write("sub/deep.mip", "");
  folder.Write("sub/stray.srb", "");
  // Not a processed folder: it holds no input file.
  folder.MakeFolder("plain");
  folder.Write("plain/unseen.mip", "");

  const CliResult result = RunCli({"-r", "--unused", "."}, folder.path());
  EXPECT_EQ(result.exitCode, 3) << result.err;
  // Standard output holds the findings alone; the summaries and totals go to stderr.
  const std::string unused = "lonely.MIP\n" + Native("sub/stray.srb\n");
  EXPECT_EQ(result.out, Text(unused));
  EXPECT_EQ(result.err, Text(Native("wrote strings.txt: 2 input files, 3 names reported, 0 failed\n"
                                    "wrote sub/strings.txt: 1 input file, 1 name reported, 0 "
                                    "failed\n"
                                    "2 folders, 3 input files, 4 names, 0 without companions, 2 "
                                    "unused files, 0 failed\n")));

  // -0: each path ends with a NUL byte, and nothing is translated.
  const CliResult nul = RunCli({"-r", "--unused", "-0", "."}, folder.path());
  EXPECT_EQ(nul.exitCode, 3) << nul.err;
  EXPECT_EQ(nul.out, std::string("lonely.MIP\0", 11) + Native("sub/stray.srb") + '\0');
  EXPECT_EQ(nul.err, result.err);
  const CliResult nulLong = RunCli({"--unused", "--null", "-r"}, folder.path());
  EXPECT_EQ(nulLong.out, nul.out);

  // A folder without .3do files is not reported: none of its textures are
  // unused, and the check is incomplete.
  const CliResult plain = RunCli({"--unused", "plain"}, folder.path());
  EXPECT_EQ(plain.exitCode, 4) << plain.err;
  EXPECT_EQ(plain.out, "");

  // Once each is found, nothing is unused.
  folder.Write("sub/s.3do", Block(Names({"b", "stray"})));
  folder.Write("top.3do", Block(Names({"tex", "wh*l", "sub/deep", "lonely"})));
  const CliResult clean = RunCli({"-r", "--unused", "."}, folder.path());
  EXPECT_EQ(clean.exitCode, 0) << clean.err;
  EXPECT_EQ(clean.out, "");
  EXPECT_NE(clean.err.find(Text(" 0 unused files, ")), std::string::npos) << clean.err;

  // As many files found as the folder holds textures, but one of them a
  // model: a texture is left.
  folder.MakeFolder("mixed");
  folder.Write("mixed/m.3do", Block(Names({"m", "a"})));
  folder.Write("mixed/a.mip", "");
  folder.Write("mixed/z.mip", "");
  const CliResult mixed = RunCli({"--unused", "--no-report", "mixed"}, folder.path());
  EXPECT_EQ(mixed.exitCode, 3) << mixed.err;
  EXPECT_EQ(mixed.out, Text(Native("mixed/z.mip\n")));
}

// A model that fails part way may have named any file of its folder and of
// the folders below it: --unused lists none of them, says so, and the exit
// status says the check is incomplete. Other folders' files are listed.
TEST(CliTest, UnusedWithholdsTheFilesAFailedModelCouldName) {
  struct Case {
    const char* what;
    std::string model;  // after the names wheel and sub/rim
  } cases[] = {
      {"a refused name", Block(Names({"../shared/chrome", "hubcap", "sub/seat"}))},
      {"a control byte", Block(Names({"a\x01b", "hubcap", "sub/seat"}))},
      {"a name too long", Block(Names({std::string(5000, 'a'), "hubcap", "sub/seat"}))},
      // Cut short within "hubcap".
      {"a truncated model", Block(Names({"hubcap", "sub/seat"})).substr(0, 14)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder root;
    root.MakeFolder("mods");
    root.MakeFolder("mods/car");
    root.MakeFolder("mods/car/sub");
    root.MakeFolder("mods/shared");
    root.Write("mods/car/car.3do", Block(Names({"wheel", "sub/rim"})) + c.model);
    for (const char* file :
         {"mods/car/wheel.mip", "mods/car/hubcap.mip", "mods/car/sub/rim.srb",
          "mods/car/sub/seat.mip", "mods/shared/chrome.mip", "mods/shared/spare.srb"}) {
      root.Write(file, "");
    }
    root.Write("mods/car/sub/s.3do", Block(Names({"q"})));
    root.Write("mods/shared/x.3do", Block(Names({"chrome"})));

    const CliResult result = RunCli({"-r", "--no-report", "--unused", "mods"}, root.path());
    EXPECT_EQ(result.exitCode, 4) << result.err;
    EXPECT_EQ(result.out, Text(Native("mods/shared/spare.srb\n")));
    EXPECT_NE(result.err.find(Text(Native("3do-strings-cli: mods/car: 1 file not listed as unused: "
                                          "mods/car/car.3do was not read to its end\n"))),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find(Text(Native("3do-strings-cli: mods/car/sub: 1 file not listed as "
                                          "unused: mods/car/car.3do was not read to its end\n"))),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find(Text(", 1 unused file, 2 not listed as unused, 1 failed\n")),
              std::string::npos)
        << result.err;
    // The README's recipe deletes nothing then.
    const CliResult json = RunCli({"-r", "--no-report", "--unused", "--json", "mods"}, root.path());
    EXPECT_EQ(json.exitCode, 4);
    EXPECT_NE(json.out.find("\"unused_files\":1,\"unused_withheld\":2,"), std::string::npos)
        << json.out;
    // The subfolder given on its own, under another spelling, is withheld too.
    const CliResult apart =
        RunCli({"--no-report", "--unused", "./mods/car/sub", "mods/car"}, root.path());
    EXPECT_EQ(apart.exitCode, 4) << apart.err;
    EXPECT_EQ(apart.out, "");
    // Alone, nothing of the run could name them: they are listed.
    const CliResult alone = RunCli({"--no-report", "--unused", "mods/car/sub"}, root.path());
    EXPECT_EQ(alone.exitCode, 3) << alone.err;
    EXPECT_EQ(alone.out, Text("mods/car/sub/rim.srb\nmods/car/sub/seat.mip\n"));
  }
}

// What lookups found is matched by the file's identity, whatever the
// spelling of the folders given, and through the links lookups follow.
TEST(CliTest, UnusedMatchesFoundFilesByIdentity) {
  TempFolder root;
  root.MakeFolder("A");
  root.MakeFolder("A/sub");
  root.Write("A/car.3do", Block(Names({"sub/tex", "sub/lnk"})));
  root.Write("A/sub/m.3do", Block(Names({"q"})));
  root.Write("A/sub/tex.mip", "");
  root.Write("A/sub/real.mip", "");
  root.Write("A/sub/other.mip", "");
#ifndef _WIN32
  root.MakeLink("A/sub/lnk.mip", "real.mip");
#else
  root.Write("A/sub/lnk.mip", "");
  root.Remove("A/sub/real.mip");
#endif
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"./A/sub", "A"}, "./A/sub/other.mip\n"},
      {{"-r", "A", "./A/sub"}, "./A/sub/other.mip\n"},
      {{"A/sub", "./A"}, "A/sub/other.mip\n"},
      {{"A/sub/", "A"}, "A/sub/other.mip\n"},
      // The walk joins with the system's separator.
      {{"-r", "A"}, Native("A/sub/other.mip\n")},
#ifdef _WIN32
      {{"a\\SUB", "A"}, "a\\SUB\\other.mip\n"},
      {{"A/sub", "A"}, "A/sub/other.mip\n"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    std::vector<std::string> args = {"--no-report", "--unused"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliResult result = RunCli(args, root.path());
    EXPECT_EQ(result.exitCode, 3) << result.err;
    EXPECT_EQ(result.out, Text(c.out));
  }
}

// Every file under root with its bytes, read without the code under test.
std::map<std::string, std::string> Snapshot(const TempFolder& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path())) {
    const std::string path = std::filesystem::relative(entry.path(), root.path()).generic_string();
    files[path] = entry.is_regular_file() ? root.Read(path) : "<folder>";
  }
  return files;
}

// Replaces every "wrote DIR/strings.txt" line start of text with "checked DIR".
std::string AsChecked(std::string text) {
  const std::string wrote = "wrote ";
  const std::string report = Native("/strings.txt");
  for (size_t at = 0; (at = text.find(wrote, at)) != std::string::npos;) {
    const size_t end = text.find(": ", at);
    std::string folder = text.substr(at + wrote.size(), end - at - wrote.size());
    folder = folder == "strings.txt" ? "." : folder.substr(0, folder.size() - report.size());
    text.replace(at, end - at, "checked " + folder);
    at = end;
  }
  return text;
}

// --no-report reads and checks as a run that writes, prints the same, and
// writes and deletes nothing, at any number of workers.
TEST(CliTest, NoReportChecksAndWritesNothing) {
  TempFolder root;
  root.Write("top.3do", Block(Names({"abc", "none", "a/lost"})));
  root.Write("abc.mip", "");
  root.Write("stray.srb", "");
  root.MakeFolder("a");
  root.Write("a/m.3do", Block(Names({"x"})));
  root.Write("a/broken.3do", "");
  root.Write("a/strings.txt", "an old report");
  root.MakeFolder("b");
  root.Write("b/n.3do", Block(Names({"q"})));
  root.Write("b/q.srb", "");
  const auto before = Snapshot(root);

  const std::vector<std::string> args = {"-r", "--missing", "--unused", "."};
  std::string out;
  std::string err;
  for (const char* jobs : {"1", "2", "4"}) {
    SCOPED_TRACE(jobs);
    std::vector<std::string> checking = {"--no-report", "-j", jobs};
    checking.insert(checking.end(), args.begin(), args.end());
    const CliResult result = RunCli(checking, root.path());
    // a/broken.3do fails the check.
    EXPECT_EQ(result.exitCode, 4) << result.err;
    EXPECT_EQ(Snapshot(root), before);
    if (out.empty()) out = result.out;
    EXPECT_EQ(result.out, out);
    err = result.err;
    EXPECT_EQ(result.err,
              Text(Native("checked .: 1 input file, 3 names reported, 0 failed\n"
                          "a/broken.3do: empty file\n"
                          "checked a: 2 input files, 1 name reported, 1 failed\n"
                          "checked b: 1 input file, 1 name reported, 0 failed\n"
                          "3 folders, 4 input files, 5 names, 3 without companions, 1 unused "
                          "file, 1 failed\n")));
  }
  // The same findings as a run that writes the reports.
  const CliResult written = RunCli(args, root.path());
  EXPECT_EQ(written.exitCode, 4);
  EXPECT_EQ(written.out, out);
  EXPECT_EQ(AsChecked(written.err), err);
  EXPECT_NE(root.Read("a/strings.txt"), "an old report");
  for (const char* folder : {"a", "b", "."}) root.Remove(std::string(folder) + "/strings.txt");
  root.Write("a/strings.txt", "an old report");

  // The JSON records say no report was written.
  const CliResult json = RunCli({"--no-report", "--json", "b"}, root.path());
  EXPECT_EQ(json.exitCode, 0) << json.err;
  EXPECT_NE(json.out.find(Text("{\"record\":\"folder\",\"path\":\"b\",\"written\":false,"
                               "\"input_files\":1}\n")),
            std::string::npos)
      << json.out;
  EXPECT_EQ(Snapshot(root), before);
}

// The exit status names the worst thing that happened: 1 beats 4 beats 3.
TEST(CliTest, ExitStatusPrecedence) {
#ifdef _WIN32
  GTEST_SKIP() << "a folder that cannot be listed needs POSIX permissions";
#else
  TempFolder root;
  OpenToAll(root);
  // 1: the report cannot be replaced.
  root.MakeFolder("unwritable");
  root.Write("unwritable/a.3do", Block(Names({"abc"})));
  root.MakeFolder("unwritable/strings.txt");
  // 4: a folder under -r that cannot be listed.
  root.MakeFolder("unlisted");
  root.MakeFolder("unlisted/locked");
  // 3: a name without companions.
  root.MakeFolder("found");
  root.Write("found/a.3do", Block(Names({"nothing"})));
  OpenToAll(root);
  ASSERT_EQ(::chmod((root / "unlisted/locked").c_str(), 0), 0);
  const bool canLock = ::geteuid() != 0 || DropsToNobody({.asNobody = true});
  struct Case {
    std::vector<std::string> folders;
    int exitCode;
  } cases[] = {
      {{"unwritable", "unlisted", "found"}, 1},
      {{"unwritable", "unlisted"}, 1},
      {{"unwritable", "found"}, 1},
      {{"unlisted", "found"}, 4},
      {{"found"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folders.size());
    std::vector<std::string> args = {"-r", "--missing"};
    args.insert(args.end(), c.folders.begin(), c.folders.end());
    const CliResult result = RunCli(args, root.path(), {.asNobody = true});
    if (canLock) {
      EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    }
  }
  ::chmod((root / "unlisted/locked").c_str(), 0700);
#endif
}

// Lines to stdout and stderr keep the run's order in one file (> log 2>&1).
TEST(CliTest, OneFileForBothStreamsKeepsTheOrder) {
  TempFolder root;
  root.MakeFolder("a");
  root.Write("a/m.3do", Block(Names({"x"})));
  root.MakeFolder("b");
  root.Write("b/e.3do", "");
  root.MakeFolder("c");
  root.Write("c/m.3do", Block(Names({"y"})));
  struct Case {
    std::vector<std::string> args;
    std::string log;
  } cases[] = {
      {{"-r", "-j", "1"},
       "wrote a/strings.txt: 1 input file, 1 name reported, 0 failed\n"
       "b/e.3do: empty file\n"
       "wrote b/strings.txt: 1 input file, 0 names reported, 1 failed\n"
       "wrote c/strings.txt: 1 input file, 1 name reported, 0 failed\n"
       "3 folders, 3 input files, 2 names, 2 without companions, 1 failed\n"},
      // Standard error's lines, kept while it is a file, come before the
      // finding that follows them.
      {{"-r", "-j", "2", "--missing"},
       "a/m.3do:0xc: x\n"
       "wrote a/strings.txt: 1 input file, 1 name reported, 0 failed\n"
       "b/e.3do: empty file\n"
       "wrote b/strings.txt: 1 input file, 0 names reported, 1 failed\n"
       "c/m.3do:0xc: y\n"
       "wrote c/strings.txt: 1 input file, 1 name reported, 0 failed\n"
       "3 folders, 3 input files, 2 names, 2 without companions, 1 failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const CliResult result = RunCli(c.args, root.path(), {.errToOut = true});
    EXPECT_EQ(result.out, Text(Native(c.log)));
  }
}

// The lines for people count in words that read right.
TEST(CliTest, CountsReadRight) {
  TempFolder root;
  root.Write("a.3do", Block(Names({"abc"})));
  root.Write("lonely.mip", "");
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  } cases[] = {
      {{"-r"},
       "wrote strings.txt: 1 input file, 1 name reported, 0 failed\n"
       "1 folder, 1 input file, 1 name, 1 without companions, 0 failed\n",
       ""},
      {{"-r", "--unused"},
       "lonely.mip\n",
       "wrote strings.txt: 1 input file, 1 name reported, 0 failed\n"
       "1 folder, 1 input file, 1 name, 1 without companions, 1 unused file, 0 failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const CliResult result = RunCli(c.args, root.path());
    EXPECT_EQ(result.out, Text(c.out));
    EXPECT_EQ(result.err, Text(c.err));
  }
  root.Write("a.3do", "");
  const CliResult failed = RunCli({"-r"}, root.path());
  EXPECT_EQ(failed.out, Text("wrote strings.txt: 1 input file, 0 names reported, 1 failed\n"
                             "1 folder, 1 input file, 0 names, 0 without companions, 1 failed\n"));
}

// A reader that goes away ends the run quietly, with the status the run has
// so far, once the reports started are whole.
TEST(CliTest, ReaderThatGoesAwayEndsTheRunQuietly) {
  TempFolder root;
  std::string region;
  for (int k = 0; k < 20000; ++k) region += "name" + std::to_string(k) + '\0';
  for (const char* sub : {"a", "b", "c", "d"}) {
    root.MakeFolder(sub);
    root.Write(std::string(sub) + "/m.3do", Block(region));
  }
  ASSERT_EQ(RunCli({"-r", "-j", "1"}, root.path()).exitCode, 0);
  const std::string whole = root.Read("a/strings.txt");
  for (const char* sub : {"a", "b", "c", "d"}) root.Remove(std::string(sub) + "/strings.txt");

  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(jobs);
    const CliResult result =
        RunCli({"-r", "--missing", "-j", jobs, "."}, root.path(), {.readOneLine = true});
    // Not ended by a signal, and no failure of its own.
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.out, Text(Native("a/m.3do:0xc: name0\n")));
    // No message: at most summaries of the folders it finished.
    for (size_t at = 0; at < result.err.size(); at = result.err.find('\n', at) + 1) {
      EXPECT_EQ(result.err.compare(at, 6, "wrote "), 0) << result.err;
    }
    // Each report it started is whole.
    int reports = 0;
    for (const char* sub : {"a", "b", "c", "d"}) {
      const std::string report = std::string(sub) + "/strings.txt";
      if (!root.Exists(report)) continue;
      ++reports;
      EXPECT_EQ(root.Read(report), whole) << report;
      root.Remove(report);
    }
    // One worker was still on the first folder when the reader went away.
    if (std::string_view(jobs) == "1") {
      EXPECT_EQ(reports, 1);
    } else {
      EXPECT_GE(reports, 1);
    }
  }
  // A report on standard output that its reader leaves ends quietly too.
  const CliResult report = RunCli({"-o", "-", "a"}, root.path(), {.readOneLine = true});
  EXPECT_EQ(report.exitCode, 0);
  EXPECT_EQ(report.out, "\r\n");
  EXPECT_EQ(report.err, "");
}

TEST(CliTest, OutputGoesElsewhereWithTheSameBytes) {
  TempFolder folder;
  folder.Write("a.3do", Block(Names({"abc", "zzz"})) + "x" + Block(Names({"q"})));
  folder.Write("b.3do", "");
  folder.Write("abc.srb", "");
  ASSERT_EQ(RunCli({}, folder.path()).exitCode, 4);
  const std::string report = folder.Read("strings.txt");
  folder.Remove("strings.txt");

  const CliResult toStdout = RunCli({"-o", "-"}, folder.path());
  EXPECT_EQ(toStdout.exitCode, 4);
  EXPECT_EQ(toStdout.out, report);
  EXPECT_EQ(toStdout.err, Text("b.3do: empty file\nwrote standard output: 2 input files, 3 names "
                               "reported, 1 failed\n"));

  TempFolder elsewhere;
  const std::string path = elsewhere / "r.txt";
  const CliResult toFile = RunCli({"--output=" + path, folder.path()}, elsewhere.path());
  EXPECT_EQ(toFile.exitCode, 4);
  EXPECT_EQ(toFile.out, Text("wrote " + path + ": 2 input files, 3 names reported, 1 failed\n"));
  EXPECT_EQ(elsewhere.Read("r.txt"), report);
  EXPECT_FALSE(folder.Exists("strings.txt"));
}

// The end of a run tells what the report holds, and failed files say why.
TEST(CliTest, SummaryTellsTheTruth) {
  struct Case {
    const char* what;
    std::function<void(const TempFolder&)> make;
    int exitCode;
    std::string out;  // after "wrote strings.txt: "
    bool asNobody = false;
  };
  std::vector<Case> cases = {
      {"no .3do file", [](const TempFolder& f) { f.Write("a.mip", ""); }, 4,
       "no .3do file; the report holds the error line alone\n"},
      {"models in subfolders",
       [](const TempFolder& f) {
         f.MakeFolder("sub");
         f.Write("sub/m.3do", "");
         f.MakeFolder("sub/deep");
         f.Write("sub/deep/n.3DO", "");
         f.MakeFolder("plain");
         f.Write("plain/x.mip", "");
       },
       4,
       "no .3do file; the report holds the error line alone; 2 subfolders hold .3do files: -r "
       "reports on them\n"},
      {"models deeper than the hint looks",
       [](const TempFolder& f) {
         f.MakeFolder("x");
         f.Write("x/m.3do", "");
         f.MakeFolder("x/1");
         f.MakeFolder("x/1/2");
         f.MakeFolder("x/1/2/3");
         f.Write("x/1/2/3/n.3do", "");
       },
       4,
       "no .3do file; the report holds the error line alone; at least 1 subfolder holds .3do "
       "files: -r reports on them\n"},
      {"two failed files",
       [](const TempFolder& f) {
         f.Write("a.3do", "");
         f.Write("b.3do", Block(Names({"x"}), 40));
         f.Write("c.3do", Block(Names({"y"})));
       },
       4, "3 input files, 2 names reported, 2 failed\n"},
      {"nested blocks that read too much",
       [](const TempFolder& f) {
         // 200 headers 13 bytes apart, each reading 8480 bytes of the next
         // ones and 0x00: every name excluded, the bound passed at the 129th.
         std::string bytes;
         for (int k = 0; k < 200; ++k) bytes += std::string("\x7FNRTS\x7F\x7F\x7F\x7F!!\0\0", 13);
         bytes.resize(bytes.size() + 0x2120, '\0');
         f.Write("n.3do", bytes);
       },
       4, "1 input file, 0 names reported, 1 failed\n"},
  };
  if (!testing::RunningUnderWine()) {
    // Making 32767 files takes minutes under wine.
    cases.push_back({"too many input files",
                     [](const TempFolder& f) {
                       for (int i = 0; i <= kMaxInputFiles; ++i) {
                         f.Write(std::to_string(i) + ".3do", "");
                       }
                     },
                     4, "more than 32766 input files; the report holds the error line alone\n"});
  }
#ifndef _WIN32
  // Written but not read: the report is made, the listing fails.
  cases.push_back({"unlistable folder",
                   [](const TempFolder& f) {
                     f.Write("a.3do", "");
                     ASSERT_EQ(::chmod(f.path().c_str(), 0333), 0);
                   },
                   4,
                   "cannot list folder: Permission denied; the report holds the error line "
                   "alone\n",
                   true});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
#ifndef _WIN32
    if (c.asNobody) OpenToAll(folder);
#endif
    c.make(folder);
    const CliResult result = RunCli({}, folder.path(), Launch{.asNobody = c.asNobody});
#ifndef _WIN32
    ::chmod(folder.path().c_str(), 0700);
#endif
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.out, Text("wrote strings.txt: " + c.out));
    if (c.out.find("failed") != std::string::npos) {
      // One line per failed file, in the report's order.
      std::string expected;
      for (const std::string& name : folder.ListNames()) {
        if (name == "a.3do") expected += "a.3do: empty file\n";
        if (name == "b.3do") {
          expected += "b.3do: string block runs past the end of the file at offset 14\n";
        }
        if (name == "n.3do")
          expected += "n.3do: nested string blocks read too much at offset 1665\n";
      }
      EXPECT_EQ(result.err, Text(expected));
    } else {
      EXPECT_EQ(result.err, "");
    }
    // The report holds the error line alone exactly when the summary says so.
    const bool errorLineAlone = c.out.find("error line alone") != std::string::npos;
    EXPECT_EQ(folder.Read("strings.txt") == "there was an error!\r\n", errorLineAlone);
  }
}

// A tree of folders under -r: each folder with an input file gets the report
// it would get alone, whatever the number of workers, and the output is the
// same.
TEST(CliTest, RecursiveRunReportsEachFolderOfATreeAsAlone) {
  TempFolder root;
  root.Write("top.3do", Block(Names({"abc", "sub1/inner", "none"})));
  root.Write("abc.mip", "");
  root.MakeFolder("sub1");
  root.Write("sub1/inner.srb", "");
  root.Write("sub1/s.3do", Block(Names({"zzz"})));
  root.MakeFolder("sub1/deep");
  root.Write("sub1/deep/d.3do", "");
  root.MakeFolder("sub2");
  root.Write("sub2/X.3DO", Block(Names({"head", "q"})));
  root.MakeFolder("noinputs");
  root.Write("noinputs/readme.txt", "");
  root.MakeFolder(".hidden");
  root.Write(".hidden/h.3do", Block(Names({"h"})));
#ifdef _WIN32
  ASSERT_TRUE(::SetFileAttributesA((root / ".hidden").c_str(), FILE_ATTRIBUTE_HIDDEN));
#else
  root.MakeLink("link", "sub1");
  root.MakeFolder("locked");
  root.Write("locked/l.3do", Block(Names({"l"})));
  OpenToAll(root);
  ASSERT_EQ(::chmod((root / "locked").c_str(), 0), 0);
#endif
  const std::vector<std::string> reported = {".", "sub1", "sub1/deep", "sub2"};
  std::string out;
  for (const char* line : {"wrote strings.txt: 1 input file, 3 names reported, 0 failed\n",
                           "wrote sub1/strings.txt: 1 input file, 1 name reported, 0 failed\n",
                           "wrote sub1/deep/strings.txt: 1 input file, 0 names reported, 1 "
                           "failed\n",
                           "wrote sub2/strings.txt: 1 input file, 1 name reported, 0 failed\n",
                           "4 folders, 4 input files, 5 names, 3 without companions, 1 failed\n"}) {
    out += Native(line);
  }
  std::string err;
  // sub1/deep/d.3do fails.
  const int exitCode = 4;
#ifndef _WIN32
  if (::geteuid() != 0 || DropsToNobody({.asNobody = true})) {
    err += "3do-strings-cli: locked: cannot list folder: Permission denied\n";
  }
#endif
  err += Native("sub1/deep/d.3do: empty file\n");

  std::map<std::string, std::string> first;
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    const CliResult result = RunCli({"-r", "-j", jobs}, root.path(), {.asNobody = true});
    EXPECT_EQ(result.exitCode, exitCode);
    EXPECT_EQ(result.out, Text(out));
    EXPECT_EQ(result.err, Text(err));
    std::map<std::string, std::string> reports;
    for (const std::string& folder : reported) {
      reports[folder] = root.Read(folder + "/strings.txt");
      root.Remove(folder + "/strings.txt");
    }
    EXPECT_FALSE(root.Exists("noinputs/strings.txt"));
    EXPECT_FALSE(root.Exists(".hidden/strings.txt"));
    if (first.empty()) {
      first = reports;
    } else {
      EXPECT_EQ(reports, first);
    }
  }
  // Each report as a run in that folder alone writes it.
  for (const std::string& folder : reported) {
    SCOPED_TRACE(folder);
    ASSERT_EQ(RunCli({folder}, root.path(), {.asNobody = true}).exitCode,
              folder == "sub1/deep" ? 4 : 0);
    EXPECT_EQ(root.Read(folder + "/strings.txt"), first[folder]);
  }
#ifndef _WIN32
  ::chmod((root / "locked").c_str(), 0700);
#endif
}

#ifndef _WIN32
// The names in the folder at path.
std::vector<std::string> NamesIn(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// In a child about to run the CLI: interrupts act as in a terminal's
// session, even where the tests run with SIGINT ignored (a background job).
void TakeInterruptsByDefault() {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
}

// A tree whose run takes a while: folders f00, f01, ... of two models of
// many names each. Returns each folder's report as an uninterrupted run
// writes it, and removes the reports.
std::map<std::string, std::string> TreeToInterrupt(const TempFolder& root, int folders) {
  std::string region;
  for (int k = 0; k < 20000; ++k) region += "name" + std::to_string(k) + '\0';
  for (int f = 0; f < folders; ++f) {
    const std::string folder = "f" + std::string(f < 10 ? "0" : "") + std::to_string(f);
    root.MakeFolder(folder);
    for (const char* model : {"/m0.3do", "/m1.3do"}) root.Write(folder + model, Block(region));
  }
  EXPECT_EQ(RunCli({"-r", "-j", "2", "."}, root.path()).exitCode, 0);
  std::map<std::string, std::string> whole;
  for (const std::string& folder : root.ListNames()) {
    whole[folder] = root.Read(folder + "/strings.txt");
    root.Remove(folder + "/strings.txt");
  }
  return whole;
}

// Every report under root is whole (as in `whole`) or absent, and no
// temporary file is left; `wrote`, when given, names the folders whose
// report is there. Removes the reports.
void ExpectWholeOrAbsent(const TempFolder& root, const std::map<std::string, std::string>& whole,
                         const std::optional<std::string>& wrote = std::nullopt) {
  std::set<std::string> present;
  for (const auto& [folder, report] : whole) {
    for (const std::string& name : NamesIn(root / folder)) {
      EXPECT_TRUE(name.ends_with(".3do") || name == "strings.txt") << folder << "/" << name;
    }
    if (!root.Exists(folder + "/strings.txt")) continue;
    present.insert(folder);
    EXPECT_TRUE(root.Read(folder + "/strings.txt") == report) << folder << "/strings.txt is cut";
    root.Remove(folder + "/strings.txt");
  }
  if (!wrote) return;
  std::set<std::string> told;
  for (const std::string& line : Lines(*wrote)) {
    if (line.starts_with("wrote ")) told.insert(line.substr(6, line.find(kPathSeparator) - 6));
  }
  EXPECT_EQ(told, present);
}

// SIGINT, SIGTERM or SIGHUP at any moment of a run leaves each report whole
// or absent and no temporary file, tells of each report it wrote, and the
// process ends by the signal, so that the shell sees it (unless the run
// ended first). The same for -o FILE, whose old file is deleted as the run
// starts.
TEST(CliTest, InterruptLeavesReportsWholeOrAbsent) {
  TempFolder root;
  const std::map<std::string, std::string> whole = TreeToInterrupt(root, 30);
  TempFolder elsewhere;
  RunCli({"-o", elsewhere / "out.txt", "f00"}, root.path());
  const std::string wholeOut = elsewhere.Read("out.txt");
  int interrupted = 0;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    for (const int delayMs : {0, 5, 50, 150, 400}) {
      for (const bool chosen : {false, true}) {
        SCOPED_TRACE(std::string(strsignal(signal)) + " after " + std::to_string(delayMs) + " ms" +
                     (chosen ? ", -o" : ""));
        elsewhere.Write("out.txt", "an old report");
        TempFolder capture;
        capture.Write("out", "");
        const pid_t pid = ::fork();
        if (pid == 0) {
          const int out = ::open((capture / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
          if (out < 0 || ::dup2(out, 1) < 0 || ::chdir(root.path().c_str()) != 0) ::_exit(127);
          TakeInterruptsByDefault();
          const std::string outFile = elsewhere / "out.txt";
          if (chosen) {
            ::execl(CLI_PATH, CLI_PATH, "-j", "2", "-o", outFile.c_str(), "f00",
                    static_cast<char*>(nullptr));
          } else {
            ::execl(CLI_PATH, CLI_PATH, "-r", "-j", "2", ".", static_cast<char*>(nullptr));
          }
          ::_exit(127);
        }
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ::kill(pid, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (WIFSIGNALED(status)) {
          EXPECT_EQ(WTERMSIG(status), signal);
          ++interrupted;
        } else {
          EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit " << status;
        }
        if (chosen) {
          // Or the old one, where the signal came before the run began.
          if (elsewhere.Exists("out.txt")) {
            const std::string out = elsewhere.Read("out.txt");
            EXPECT_TRUE(out == wholeOut || out == "an old report") << "out.txt is cut";
          }
          EXPECT_EQ(elsewhere.ListNames().size(), elsewhere.Exists("out.txt") ? 1u : 0u);
          ExpectWholeOrAbsent(root, whole);
        } else {
          ExpectWholeOrAbsent(root, whole, capture.Read("out"));
        }
      }
    }
  }
  EXPECT_GT(interrupted, 0);
}

// Ctrl+C typed on the terminal stops the run as SIGINT does and takes the
// live line away; a terminal that closes (SIGHUP) stops it too.
TEST(CliTest, InterruptFromTheTerminal) {
  TempFolder root;
  const std::map<std::string, std::string> whole = TreeToInterrupt(root, 30);
  TempFolder capture;
  for (const bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "terminal closed" : "Ctrl+C");
    capture.Write("out", "");
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int out = ::open((capture / "out").c_str(), O_WRONLY | O_TRUNC);
      if (out < 0 || ::dup2(out, 1) < 0 || ::chdir(root.path().c_str()) != 0) ::_exit(127);
      TakeInterruptsByDefault();
      ::execl(CLI_PATH, CLI_PATH, "-r", "-j", "2", ".", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Once the live line shows, the run is under way.
    std::string shown;
    ReadTerminal(terminal, shown,
                 [](const std::string& text) { return text.find("folders") != std::string::npos; });
    if (closed) {
      ::close(terminal);
    } else {
      ASSERT_EQ(::write(terminal, "\x03", 1), 1);
      ReadTerminal(terminal, shown, [](const std::string&) { return false; });
      ::close(terminal);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Unless the run ended first.
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), closed ? SIGHUP : SIGINT);
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit " << status;
    }
    // A run that ended before the Ctrl+C reached it wrote its totals; it
    // took its line away, but the terminal, taking the Ctrl+C, may drop
    // what it had not yet passed on.
    const bool ended = capture.Read("out").find(" folders, ") != std::string::npos;
    if (!closed && !ended) {
      // The terminal echoes the Ctrl+C it was given.
      for (size_t at; (at = shown.find("^C")) != std::string::npos;) shown.erase(at, 2);
      EXPECT_TRUE(shown.ends_with("\r\033[K")) << "the live line stays: " << shown;
    }
    ExpectWholeOrAbsent(root, whole);
  }
}

#endif

// Folders whose output passes what a waiting folder may keep (1 MiB) still
// print in folder order, whole, whatever the number of workers.
TEST(CliTest, LargeOutputOfParallelFoldersStaysInOrder) {
  TempFolder root;
  std::vector<std::string> names;
  for (int k = 0; k < 20000; ++k) names.push_back("name" + std::to_string(k));
  std::string region;
  for (const std::string& name : names) region += name + '\0';
  for (const char* sub : {"a", "b", "c", "d", "e"}) {
    root.MakeFolder(sub);
    root.Write(std::string(sub) + "/m.3do", Block(region));
  }
  const CliResult one = RunCli({"-r", "-j", "1", "--json"}, root.path());
  ASSERT_EQ(one.exitCode, 0) << one.err;
  ASSERT_GT(one.out.size(), size_t{5} << 20);
  const CliResult four = RunCli({"-r", "-j", "4", "--json"}, root.path());
  EXPECT_EQ(four.exitCode, 0);
  EXPECT_TRUE(four.out == one.out) << "the output differs at -j 4";
  // Each folder's records close before the next folder's begin.
  size_t at = 0;
  for (const char* sub : {"a", "b", "c", "d", "e"}) {
    const std::string closing = "{\"record\":\"folder\",\"path\":\"" + std::string(sub) + "\"";
    const size_t folder = four.out.find(closing, at);
    ASSERT_NE(folder, std::string::npos) << sub;
    EXPECT_EQ(four.out.find(Native(std::string(sub) + "/m.3do"), folder), std::string::npos);
    at = folder;
  }
}

// Workers without a folder of their own read and scan the input files of
// those with one: one folder, or a tree whose last folders hold many files,
// prints the same records, reports and unused files at every -j. The files
// hold many names, fail in the scan and in the check of a name, and find
// files in a subfolder.
TEST(CliTest, FolderReadOnEveryCoreGivesTheSameOutput) {
  TempFolder root;
  for (const char* folder : {"one", "tree", "tree/a", "tree/b", "one/sub"}) root.MakeFolder(folder);
  const auto fill = [&](const std::string& folder, int files) {
    for (int i = 0; i < files; ++i) {
      std::string region;
      for (int k = 0; k < 500 * (i % 4); ++k) region += "n" + std::to_string(k) + '\0';
      std::string bytes = std::string(static_cast<size_t>(i) * 1000, '.') + Block(region);
      if (i % 5 == 1) bytes += Block(std::string(5000, 'a') + '\0');  // refused when checked
      if (i % 5 == 2) bytes += Block(Names({"sub/t1", "sub/t2", "cut"}), 80);
      root.Write(folder + "/m" + std::to_string(i) + ".3do", bytes);
    }
    for (const char* companion :
         {"/n1.mip", "/n7.srb", "/sub/t1.mip", "/sub/unused.srb", "/u.mip"}) {
      if (root.Exists(folder + "/sub")) root.Write(folder + companion, "");
    }
  };
  fill("one", 12);
  fill("tree/a", 3);
  fill("tree/b", 9);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"one"},
                                               {"-r", "tree"},
                                               {"--json", "one"},
                                               {"--json", "-r", "tree"},
                                               {"--missing", "--unused", "one"}}) {
    SCOPED_TRACE(args.back() + (args.size() > 1 ? " " + args.front() : ""));
    std::string firstOut;
    std::map<std::string, std::string> firstReports;
    for (const char* jobs : {"1", "2", "4"}) {
      SCOPED_TRACE(jobs);
      std::vector<std::string> withJobs = {"-j", jobs};
      withJobs.insert(withJobs.end(), args.begin(), args.end());
      const CliResult result = RunCli(withJobs, root.path());
      // Each set of files holds some that fail.
      EXPECT_EQ(result.exitCode, 4) << result.err;
      std::map<std::string, std::string> reports;
      for (const char* folder : {"one", "tree/a", "tree/b"}) {
        if (root.Exists(std::string(folder) + "/strings.txt")) {
          reports[folder] = root.Read(std::string(folder) + "/strings.txt");
        }
      }
      if (firstOut.empty()) {
        firstOut = result.out;
        firstReports = reports;
        ASSERT_FALSE(reports.empty());
      } else {
        EXPECT_TRUE(result.out == firstOut) << result.out;
        EXPECT_EQ(reports, firstReports);
      }
    }
  }
}

TEST(JsonTest, BytesThatAreNotUtf8KeepEveryByte) {
  struct Case {
    std::string bytes;
    std::string json;
  } cases[] = {
      {"", "\"\""},
      {"wheel", "\"wheel\""},
      {"q\"b\\s\x01\x7F", "\"q\\\"b\\\\s\\u0001\\u007f\""},
      {"r\xC3\xA4"
       "d",
       "\"r\xC3\xA4"
       "d\""},
      {"\xF0\x9F\x9A\x97", "\"\xF0\x9F\x9A\x97\""},
      {"\xE4", "{\"bytes\":\"5A==\"}"},
      {"ab\xE4", "{\"bytes\":\"YWLk\"}"},
      {"a\xE4", "{\"bytes\":\"YeQ=\"}"},
      {"\xC0\x80", "{\"bytes\":\"wIA=\"}"},              // overlong
      {"\xED\xA0\x80", "{\"bytes\":\"7aCA\"}"},          // surrogate
      {"\xF4\x90\x80\x80", "{\"bytes\":\"9JCAgA==\"}"},  // past U+10FFFF
      {"\xC3", "{\"bytes\":\"ww==\"}"},                  // cut short
  };
  for (const Case& c : cases) {
    std::string out;
    AppendJsonBytes(out, c.bytes);
    EXPECT_EQ(out, c.json) << testing::Escape(c.bytes);
  }
}

TEST(FailureReasonTest, DropsTheFileNameTheReasonRepeats) {
  struct Case {
    const char* file;
    const char* why;
    const char* reason;
  } cases[] = {
      {"a.3do", "a.3do: empty file", "empty file"},
      {"a.3do", "cannot open a.3do: Permission denied", "Permission denied"},
      {"a.3do", "cannot read a.3do: Input/output error", "cannot read: Input/output error"},
      {"a.3do", "string block runs past the end of the file at offset 20",
       "string block runs past the end of the file at offset 20"},
      {"a.3do", "name \"x: a.3do: \" refused: too long", "name \"x: a.3do: \" refused: too long"},
  };
  for (const Case& c : cases) EXPECT_EQ(FailureReason(c.file, c.why), c.reason) << c.why;
}

TEST(FormatProgressLineTest, ShowsCountsAndAHarmlessName) {
  const ProgressCounts one = {1, 0, 12, 3, 4711};
  EXPECT_EQ(FormatProgressLine(one, "wheel", 0), "3/12 files, 4711 names  wheel");
  EXPECT_EQ(FormatProgressLine({1, 0, 1, 0, 0}, "a\x1b]0;x\x07\x7F\xE4", 0),
            "0/1 files, 0 names  \"a\\033]0;x\\a\\177\xE4\"");
  EXPECT_EQ(FormatProgressLine({1, 0, 1, 0, 0},
                               "x\xC2\x9B"
                               "1m",
                               0),
            "0/1 files, 0 names  \"x\\302\\2331m\"");
  const ProgressCounts tree = {400, 2, 12, 3, 4711};
  EXPECT_EQ(FormatProgressLine(tree, "wheel", 80), "2/400 folders, 3/12 files, 4711 names  wheel");
  // While the walk may still find folders, even the first counts them.
  EXPECT_EQ(FormatProgressLine({1, 0, 12, 3, 4711, true}, "wheel", 80),
            "0/1+ folders, 3/12 files, 4711 names  wheel");
}

TEST(FormatProgressLineTest, FitsTheWidthShowingTheNamesEnd) {
  const ProgressCounts counts = {1, 0, 12, 3, 4711};  // "3/12 files, 4711 names  ": 24 bytes
  struct Case {
    size_t width;
    std::string name;
    std::string line;
  } cases[] = {
      {40, "wheel", "3/12 files, 4711 names  wheel"},
      {30, "wheel", "3/12 files, 4711 names  wheel"},  // 29 bytes: fits
      {29, "wheel", "3/12 files, 4711 names  ...l"},
      {28, "wheel", "3/12 files, 4711 names  "},  // no room for more than the mark
      {10, "wheel", "3/12 file"},
      {1, "wheel", ""},
      {34, "textures/car\x01/body", "3/12 files, 4711 names  .../body\""},
      {44, "textures/car\x01/body", "3/12 files, 4711 names  ...es/car\\001/body\""},
      // A cut never starts inside a UTF-8 character.
      {31, "x\xC3\xA4\xC3\xA4\xC3\xA4", "3/12 files, 4711 names  ...\xC3\xA4"},
  };
  for (const Case& c : cases) {
    const std::string line = FormatProgressLine(counts, c.name, c.width);
    EXPECT_EQ(line, c.line) << c.width;
    EXPECT_LT(line.size(), c.width);
  }
}

}  // namespace
}  // namespace strings

// 3do-strings-cli: writes the report for a folder without a window.
#include <cerrno>
#include <cstdio>
#include <string>

#include "cli/progress.h"
#include "frontend/folder_command_line.h"
#include "report/errors.h"
#include "report/platform.h"
#include "report/run.h"

namespace {

constexpr const char* kProgram = "3do-strings-cli";
// The project's version, from the build.
constexpr const char* kVersion = STRINGS_VERSION;
constexpr const char* kUsage =
    "Usage: 3do-strings-cli [DIR]\n"
    "Writes DIR/strings.txt: for every name in the string blocks of DIR's .3do\n"
    "files, which of name.3do, name.mip and name.srb exist in DIR.\n"
    "DIR defaults to the current folder.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status: 0 when the report was written completely (input files that\n"
    "could not be read are recorded in it), 1 when strings.txt could not be\n"
    "deleted, created or written, 2 for a usage error.\n";

constexpr int kExitWritten = 0;
constexpr int kExitReportFailed = 1;
constexpr int kExitUsage = 2;

int UsageError(const std::string& message) {
  std::fprintf(stderr, "%s: %s (try '%s --help')\n", kProgram, message.c_str(), kProgram);
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  const strings::FolderCommandLine commandLine =
      strings::ParseFolderCommandLine(argc, argv, {"--help", "--version"});
  if (commandLine.flag == "--help") {
    std::fputs(kUsage, stdout);
    return kExitWritten;
  }
  if (commandLine.flag == "--version") {
    std::printf("%s %s\n", kProgram, kVersion);
    return kExitWritten;
  }
  if (!commandLine.error.empty()) return UsageError(commandLine.error);
  const std::string& folder = commandLine.folder;

  strings::CliProgress progress(strings::IsTerminal(stderr) ? stderr : nullptr);
  try {
    strings::RunReport(progress, folder);
  } catch (const std::exception& e) {
    progress.ClearLine();
    std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    return kExitReportFailed;
  }
  progress.ClearLine();
  std::printf("wrote %s: %d input files, %lld names reported, %d failed\n",
              strings::ReportPath(folder).c_str(), progress.inputFiles(), progress.namesReported(),
              progress.filesFailed());
  if (std::fflush(stdout) != 0) {
    // The report is whole, but a script reading this line would miss it.
    std::fprintf(
        stderr, "%s: %s\n", kProgram,
        strings::SystemMessage("cannot write the summary to standard output", errno).c_str());
    return kExitReportFailed;
  }
  return kExitWritten;
}

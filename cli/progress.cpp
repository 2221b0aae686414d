#include "cli/progress.h"

#include "cli/quote.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace strings {

namespace {

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string FormatProgressLine(const ProgressCounts& counts, std::string_view lastName,
                               size_t width) {
  // Names come from data files: never let their bytes drive the terminal.
  const std::string shown = Quoted(lastName);
  std::string line;
  if (counts.folders > 1 || counts.finding) {
    line = std::to_string(counts.foldersDone) + "/" + std::to_string(counts.folders) +
           (counts.finding ? "+" : "") + " folders, ";
  }
  line += std::to_string(counts.filesDone) + "/" + std::to_string(counts.inputFiles) + " files, " +
          std::to_string(counts.names) + " names  ";
  if (width == 0) return line + shown;
  // The last column stays free: a terminal may wrap once it is written.
  const size_t room = width - 1;
  if (line.size() >= room) {
    line.resize(room);
    return line;
  }
  const size_t nameRoom = room - line.size();
  if (shown.size() <= nameRoom) {
    line += shown;
  } else if (nameRoom > kCutMark.size()) {
    std::string_view end =
        std::string_view(shown).substr(shown.size() - (nameRoom - kCutMark.size()));
    // Start on a whole character where the name is UTF-8.
    while (!end.empty() && IsUtf8Continuation(end.front())) end.remove_prefix(1);
    line += kCutMark;
    line += end;
  }
  return line;
}

size_t TerminalWidth(std::FILE* stream) {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  const auto console = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  if (!::GetConsoleScreenBufferInfo(console, &info)) return 0;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<size_t>(columns) : 0;
#else
  winsize size = {};
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
#endif
}

std::string FailureReason(std::string_view fileName, std::string_view why) {
  const std::string own = std::string(fileName) + ": ";
  if (why.starts_with(own)) return std::string(why.substr(own.size()));
  // "<what> <file>: <reason>", where what names the step: "cannot read".
  const std::string named = " " + own;
  const size_t at = why.find(named);
  if (at == std::string_view::npos || why.substr(0, at).find(':') != std::string_view::npos) {
    return std::string(why);
  }
  const std::string_view what = why.substr(0, at);
  const std::string_view reason = why.substr(at + named.size());
  // Opening is what failed unless something else is said.
  if (what == "cannot open") return std::string(reason);
  return std::string(what) + ": " + std::string(reason);
}

}  // namespace strings

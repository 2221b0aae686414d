#include "cli/options.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

#include "cli/quote.h"
#include "cli/standard_streams.h"
#include "report/report_target.h"

namespace strings {

namespace {

// getopt_long's codes for the long options: apart from the short letters, so
// that a fault names the option the way it was typed.
enum LongOption : int {
  kRecursiveLong = 256,
  kJobsLong,
  kMissingLong,
  kUnusedLong,
  kJsonLong,
  kOutputLong,
  kHelpLong,
  kVersionLong,
  kNullLong,
  kNoReportLong,
};

// Leading '-': non-options come back in order as code 1, so options and
// folders mix as they do without POSIXLY_CORRECT; ':' keeps getopt quiet.
constexpr char kShortOptions[] = "-:rj:o:h0";
constexpr option kLongOptions[] = {
    {"recursive", no_argument, nullptr, kRecursiveLong},
    {"jobs", required_argument, nullptr, kJobsLong},
    {"missing", no_argument, nullptr, kMissingLong},
    {"unused", no_argument, nullptr, kUnusedLong},
    {"json", no_argument, nullptr, kJsonLong},
    {"output", required_argument, nullptr, kOutputLong},
    {"help", no_argument, nullptr, kHelpLong},
    {"version", no_argument, nullptr, kVersionLong},
    {"null", no_argument, nullptr, kNullLong},
    {"no-report", no_argument, nullptr, kNoReportLong},
    {nullptr, 0, nullptr, 0},
};

// The option whose code is code, as the user types it: "-j" or "--jobs".
// REQUIRES: code is a short letter or a long option's code.
std::string OptionName(int code) {
  for (const option& o : kLongOptions) {
    if (o.name != nullptr && o.val == code) return std::string("--") + o.name;
  }
  return std::string("-") + static_cast<char>(code);
}

// The long options whose names start with name ("--name"), in table order.
std::vector<std::string> Starting(std::string_view name) {
  std::vector<std::string> found;
  if (!name.starts_with("--")) return found;
  name.remove_prefix(2);
  for (const option& o : kLongOptions) {
    if (o.name != nullptr && std::string_view(o.name).starts_with(name)) {
      found.push_back(std::string("--") + o.name);
    }
  }
  return found;
}

// A misspelt long option is shown its nearest names: at most this many
// edits away (a transposition is one), and fewer than half its length.
constexpr size_t kMaxSuggestionEdits = 2;

// The edits (insertion, deletion, substitution, transposition of two
// neighbours) that turn a into b, or more than kMaxSuggestionEdits when that
// is all it takes to tell.
size_t Edits(std::string_view a, std::string_view b) {
  if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > kMaxSuggestionEdits) {
    return kMaxSuggestionEdits + 1;
  }
  // Three rows of the table: i - 2, i - 1 and i.
  std::vector<size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) last[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        row[j] = std::min(row[j], before[j - 2] + 1);
      }
    }
    std::swap(before, last);
    std::swap(last, row);
  }
  return last[b.size()];
}

// The long options nearest to name ("--name"), when any is near enough.
std::vector<std::string> Nearest(std::string_view name) {
  std::vector<std::string> nearest;
  if (!name.starts_with("--")) return nearest;
  name.remove_prefix(2);
  size_t best = kMaxSuggestionEdits;
  for (const option& o : kLongOptions) {
    if (o.name == nullptr) continue;
    const size_t edits = Edits(name, o.name);
    if (edits > best || 2 * edits >= name.size()) continue;
    if (edits < best) nearest.clear();
    best = edits;
    nearest.push_back(std::string("--") + o.name);
  }
  return nearest;
}

// "did you mean '--a'?", "did you mean '--a', '--b' or '--c'?"; empty for
// no names.
std::string DidYouMean(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  std::string text = "did you mean ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += "'" + names[i] + "'";
  }
  return text + "?";
}

bool TakesValue(int code) {
  for (const option& o : kLongOptions) {
    if (o.name != nullptr && o.val == code) return o.has_arg == required_argument;
  }
  return code == 'j' || code == 'o';
}

// Reads N of -j N. False unless it is a whole number from 1 to kMaxJobs.
bool ParseJobs(std::string_view text, int& jobs) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > kMaxJobs) {
    return false;
  }
  jobs = value;
  return true;
}

class Parser {
 public:
  Parser(int argc, const char* const* argv) : argc_(argc) {
    // getopt_long moves nothing in order mode, but takes char* const*.
    for (int i = 0; i < argc; ++i) argv_.push_back(const_cast<char*>(argv[i]));
    argv_.push_back(nullptr);
  }

  CliOptions Parse() {
    optind = 0;  // a full restart, for a second parse in one process
    opterr = 0;
    while (options_.error.empty() && options_.flag.empty()) {
      const int code = getopt_long(argc_, argv_.data(), kShortOptions, kLongOptions, nullptr);
      if (code == -1) break;
      Take(code);
    }
    if (!options_.error.empty() || !options_.flag.empty()) return options_;
    // What follows "--".
    for (int i = optind; i < argc_; ++i) options_.folders.emplace_back(argv_[i]);
    Check();
    return options_;
  }

 private:
  void Take(int code) {
    switch (code) {
      case 1:
#ifdef _WIN32
        if (std::string_view(optarg) == "/?") {
          options_.flag = "--help";
          break;
        }
#endif
        options_.folders.emplace_back(optarg);
        break;
      case 'r':
      case kRecursiveLong:
        options_.recursive = true;
        break;
      case 'j':
      case kJobsLong:
        Jobs(OptionName(code), optarg);
        break;
      case 'o':
      case kOutputLong:
        Output(optarg);
        break;
      case kMissingLong:
        options_.missing = true;
        break;
      case kUnusedLong:
        options_.unused = true;
        break;
      case kJsonLong:
        options_.json = true;
        break;
      case '0':
      case kNullLong:
        options_.null = true;
        break;
      case kNoReportLong:
        options_.noReport = true;
        break;
      case 'h':
      case kHelpLong:
        options_.flag = "--help";
        break;
      case kVersionLong:
        options_.flag = "--version";
        break;
      default:  // '?' or ':', which getopt implementations use differently
        Fault();
        break;
    }
  }

  // A fault getopt_long found; optopt says which option, 0 for an unknown
  // long one.
  void Fault() {
    if (optopt == 0) {
      const std::string_view arg = argv_[optind - 1];
      const std::string_view name = arg.substr(0, arg.find('='));
      const std::vector<std::string> starting = Starting(name);
      if (starting.size() > 1) {
        Fail("ambiguous option '" + std::string(arg) + "'", DidYouMean(starting));
      } else {
        Fail("unknown option '" + std::string(arg) + "'", DidYouMean(Nearest(name)));
      }
    } else if (TakesValue(optopt)) {
      Fail("option '" + OptionName(optopt) + "' needs a value");
    } else if (optopt >= kRecursiveLong) {
      Fail("option '" + OptionName(optopt) + "' takes no value");
    } else {
      Fail("unknown option '" + OptionName(optopt) + "'");
    }
  }

  void Jobs(const std::string& option, std::string_view value) {
    if (!ParseJobs(value, options_.jobs)) {
      Fail("option '" + option + "' takes a number from 1 to " + std::to_string(kMaxJobs) +
           ", not '" + std::string(value) + "'");
    }
  }

  void Output(std::string_view value) {
    if (value.empty()) {
      Fail("the output file name is empty");
      return;
    }
    options_.haveOutput = true;
    options_.output = value;
  }

  void Check() {
    if (options_.haveOutput && (options_.recursive || options_.folders.size() > 1)) {
      Fail("-o takes one folder, without -r");
      return;
    }
    options_.reportOnStdout =
        options_.haveOutput && (options_.output == "-" || IsStandardOutputFile(options_.output));
    if (options_.reportOnStdout && (options_.missing || options_.unused || options_.json)) {
      Fail((options_.output == "-" ? std::string("-o -") : "-o " + Quoted(options_.output)) +
           " puts the report on standard output: not with --missing, --unused or --json");
      return;
    }
    if (options_.haveOutput && options_.noReport) {
      Fail("--no-report writes no report: not with -o");
      return;
    }
    if (options_.null && (!options_.unused || options_.missing || options_.json)) {
      Fail(
          "-0 ends each --unused path with a NUL byte: only with --unused, not with --missing "
          "or --json");
      return;
    }
    if (options_.folders.empty()) options_.folders.emplace_back(".");
    for (const std::string& folder : options_.folders) {
      if (folder.empty()) {
        Fail("the folder name is empty");
        return;
      }
      if (const std::string problem = FolderProblem(folder); !problem.empty()) {
        Fail(Quoted(folder) + ": " + problem);
        return;
      }
    }
    // Refused before anything is deleted or created.
    if (options_.haveOutput && options_.output != "-") {
      if (const std::string problem = ReportTargetProblem(options_.folders[0], options_.output);
          !problem.empty()) {
        Fail("-o " + Quoted(options_.output) + ": " + problem);
      }
    }
  }

  void Fail(std::string why, std::string suggestion = {}) {
    if (!options_.error.empty()) return;
    options_.error = std::move(why);
    options_.suggestion = std::move(suggestion);
  }

  const int argc_;
  std::vector<char*> argv_;
  CliOptions options_;
};

}  // namespace

CliOptions ParseCliOptions(int argc, const char* const* argv) { return Parser(argc, argv).Parse(); }

}  // namespace strings

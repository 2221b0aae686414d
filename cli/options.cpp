#include "cli/options.h"

#include <charconv>
#include <string_view>

#include "report/platform.h"
#include "report/report_target.h"

namespace strings {

namespace {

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
  Parser(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}

  CliOptions Parse() {
    bool optionsDone = false;
    for (i_ = 1; i_ < argc_ && options_.error.empty() && options_.flag.empty(); ++i_) {
      const std::string_view arg = argv_[i_];
      if (optionsDone || arg == "-" || !arg.starts_with('-')) {
        options_.folders.emplace_back(arg);
      } else if (arg == "--") {
        optionsDone = true;
      } else if (arg.starts_with("--")) {
        Long(arg);
      } else {
        Short(arg.substr(1));
      }
    }
    if (!options_.error.empty() || !options_.flag.empty()) return options_;
    Check();
    return options_;
  }

 private:
  void Long(std::string_view arg) {
    const size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    const bool hasValue = equals != std::string_view::npos;
    const std::string_view inlineValue = hasValue ? arg.substr(equals + 1) : std::string_view();
    if (name == "--jobs" || name == "--output") {
      std::string_view value = inlineValue;
      if (!hasValue && !NextValue(name, value)) return;
      if (name == "--jobs") {
        Jobs(name, value);
      } else {
        Output(value);
      }
      return;
    }
    if (hasValue) {
      Fail("option '" + std::string(name) + "' takes no value");
    } else if (name == "--help" || name == "--version") {
      options_.flag = name;
    } else if (name == "--recursive") {
      options_.recursive = true;
    } else if (name == "--missing") {
      options_.missing = true;
    } else if (name == "--unused") {
      options_.unused = true;
    } else if (name == "--json") {
      options_.json = true;
    } else {
      Fail("unknown option '" + std::string(arg) + "'");
    }
  }

  // letters: the argument without its '-'.
  void Short(std::string_view letters) {
    for (size_t at = 0; at < letters.size(); ++at) {
      const char letter = letters[at];
      const std::string option = std::string("-") + letter;
      if (letter == 'r') {
        options_.recursive = true;
      } else if (letter == 'j' || letter == 'o') {
        std::string_view value = letters.substr(at + 1);
        if (value.empty() && !NextValue(option, value)) return;
        if (letter == 'j') {
          Jobs(option, value);
        } else {
          Output(value);
        }
        return;
      } else {
        Fail("unknown option '" + option + "'");
        return;
      }
    }
  }

  bool NextValue(std::string_view option, std::string_view& value) {
    if (i_ + 1 >= argc_) {
      Fail("option '" + std::string(option) + "' needs a value");
      return false;
    }
    value = argv_[++i_];
    return true;
  }

  void Jobs(std::string_view option, std::string_view value) {
    if (!ParseJobs(value, options_.jobs)) {
      Fail("option '" + std::string(option) + "' takes a number from 1 to " +
           std::to_string(kMaxJobs) + ", not '" + std::string(value) + "'");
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
    if (options_.haveOutput && options_.output == "-" &&
        (options_.missing || options_.unused || options_.json)) {
      Fail("-o - puts the report on standard output: not with --missing, --unused or --json");
      return;
    }
    if (options_.folders.empty()) options_.folders.emplace_back(".");
    for (const std::string& folder : options_.folders) {
      if (folder.empty()) {
        Fail("the folder name is empty");
        return;
      }
      if (const std::string problem = FolderProblem(folder); !problem.empty()) {
        Fail(folder + ": " + problem);
        return;
      }
    }
    // Refused before anything is deleted or created.
    if (options_.haveOutput && options_.output != "-") {
      if (const std::string problem = ReportTargetProblem(options_.folders[0], options_.output);
          !problem.empty()) {
        Fail("-o " + options_.output + ": " + problem);
      }
    }
  }

  void Fail(std::string why) {
    if (options_.error.empty()) options_.error = std::move(why);
  }

  const int argc_;
  const char* const* const argv_;
  int i_ = 1;
  CliOptions options_;
};

}  // namespace

CliOptions ParseCliOptions(int argc, const char* const* argv) { return Parser(argc, argv).Parse(); }

}  // namespace strings

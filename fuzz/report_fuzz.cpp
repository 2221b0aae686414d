// Fuzz target for a whole run: the input becomes input.3do in a folder whose
// other files are fixed, and the report that RunReport writes is compared
// byte for byte with one built here from plain references: the byte-by-byte
// scan, a readdir listing and a direct reading of the lookup rules. The run
// must never throw, and must leave every file but strings.txt as it was.
// The input also picks how the run reads its files: alone, in pieces of any
// size, or with one or two helpers that read the files it gives them.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz/reference.h"
#include "report/run.h"
#include "report/shared_reading.h"

namespace {

using strings::fuzz::ReferenceScan;
using strings::fuzz::ScanEvent;

// ---- the fixed folder -------------------------------------------------------

std::string Block(std::string_view region) {
  std::string block = "NRTS....";
  const auto length = static_cast<uint32_t>(region.size() + 1);
  for (int shift = 0; shift < 32; shift += 8) block.push_back(static_cast<char>(length >> shift));
  block.append(region);
  return block;
}

using namespace std::literals;

// Input files besides input.3do, with their bytes: more than helpers may
// take ahead of the run (kHelpedFilesAhead), so that their queues are used
// again; and files that fail in the scan or in the check of a name, while a
// helper may still be reading them.
std::vector<std::pair<std::string, std::string>> FixedInputs() {
  std::vector<std::pair<std::string, std::string>> inputs = {
      {"fixed.3do", Block("a\0sub/d\0SUB/nested/e\0*\0head\0Head\0b\0.hid/d\0..\0"sv)},
      {"c.3Do", ""},
  };
  for (size_t k = 0; inputs.size() < strings::kHelpedFilesAhead + 2; ++k) {
    std::string bytes;
    switch (k % 4) {
      case 0:
        bytes = Block("a\0b\0sub/d\0"sv);
        break;
      case 1:  // refused once the scan is past it
        bytes = Block("a\0../a\0b\0"sv) + Block("b\0"sv);
        break;
      case 2: {  // cut short in its second block
        std::string block = Block("b\0a\0"sv);
        bytes = Block("a\0"sv) + block.substr(0, block.size() - 2);
        break;
      }
      default:
        bytes = std::string(k, '.') + Block("?\0*\0SUB2/x\0"sv);
    }
    inputs.emplace_back("g" + std::to_string(k) + ".3do", std::move(bytes));
  }
  return inputs;
}
const std::vector<std::pair<std::string, std::string>> kFixedInputs = FixedInputs();

std::string folderPath;

void Die(const std::string& what) {
  std::perror(what.c_str());
  std::abort();
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.good()) Die("write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.good()) Die("read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void MakeFixture() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/3do-strings-fuzz.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) Die("mkdtemp");
  folderPath = pattern;
  const auto at = [](std::string_view name) { return folderPath + "/" + std::string(name); };
  for (const auto& [name, bytes] : kFixedInputs) WriteFile(at(name), bytes);
  for (const char* name : {"a.mip", "a.SRB", "b.Mip", "B.srb", "sub.3DO.x"})
    WriteFile(at(name), "x");
  for (const char* name : {".hidden.mip", "...3do", ".hidden.3do"}) WriteFile(at(name), "x");
  for (const char* name : {"sub", "sub/nested", "SUB2", "dir.srb", ".hid", "sub/.Hid"}) {
    if (::mkdir(at(name).c_str(), 0777) != 0) Die("mkdir");
  }
  for (const char* name : {"sub/d.mip", "sub/d.3DO", "sub/nested/e.srb", "SUB2/x.3do", ".hid/d.srb",
                           ".hid/.d.mip", "sub/.Hid/f.3do"}) {
    WriteFile(at(name), "x");
  }
  if (::symlink("sub", at("lnk").c_str()) != 0 || ::symlink("a.mip", at("ra.srb").c_str()) != 0 ||
      ::symlink("nowhere", at("dangling.mip").c_str()) != 0 ||
      ::symlink("sub", at("sublink.3do").c_str()) != 0 ||
      ::symlink("sub", at(".hidlink").c_str()) != 0) {
    Die("symlink");
  }
  if (::mkfifo(at("fifo.3do").c_str(), 0666) != 0) Die("mkfifo");
}

void RemoveFixture() {
  std::error_code ignored;
  std::filesystem::remove_all(folderPath, ignored);
}

// ---- reference listing and lookups -----------------------------------------

enum class Kind { kRegular, kDirectory, kOther };

struct Entry {
  std::string name;
  Kind kind;
  bool hidden;  // found by no search, but a path may pass through it
};

std::vector<Entry> ListFolder(const std::string& path) {
  std::vector<Entry> entries;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) Die("opendir " + path);
  while (const dirent* d = ::readdir(dir)) {
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    const std::string full = path + "/" + name;
    struct stat st;
    Kind kind = Kind::kOther;
    if (::lstat(full.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode)) kind = Kind::kRegular;
      if (S_ISDIR(st.st_mode)) kind = Kind::kDirectory;
      if (S_ISLNK(st.st_mode) && ::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        kind = Kind::kRegular;
      }
    }
    entries.push_back({name, kind, name[0] == '.'});
  }
  ::closedir(dir);
  return entries;
}

// Listings by path, taken once per input: the folder holds still during a run.
std::map<std::string, std::vector<Entry>> listings;

const std::vector<Entry>& ReferenceList(const std::string& path) {
  const auto known = listings.find(path);
  if (known != listings.end()) return known->second;
  return listings.emplace(path, ListFolder(path)).first->second;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

// Table-driven matcher: match[i][j] = pattern[i..] matches name[j..].
bool WildcardMatches(std::string_view pattern, std::string_view name) {
  const size_t P = pattern.size(), N = name.size();
  std::vector<std::vector<char>> match(P + 1, std::vector<char>(N + 1, 0));
  match[P][N] = 1;
  for (size_t i = P; i-- > 0;) {
    for (size_t j = N + 1; j-- > 0;) {
      if (pattern[i] == '*') {
        match[i][j] = match[i + 1][j] || (j < N && match[i][j + 1]);
      } else if (j < N && (pattern[i] == '?' || Lower(pattern[i]) == Lower(name[j]))) {
        match[i][j] = match[i + 1][j + 1];
      }
    }
  }
  return match[0][0];
}

std::vector<std::string_view> Components(std::string_view name) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      parts.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool Refused(std::string_view name) {
  // The path looked up, ".3do" and all, must fit in PATH_MAX with its NUL.
  if (name.size() + 4 + 1 > 4096) return true;
  if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return true;
  for (unsigned char c : name) {
    if (c >= 0x01 && c <= 0x1F) return true;
  }
  // Folder components must not leave the folder nor be too long to open; the
  // file part must fit in a file name once ".3do" or the like is added.
  const std::vector<std::string_view> parts = Components(name);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] == ".." || parts[i].size() > 255) return true;
    if (parts[i].find_first_of("*?") != std::string_view::npos) return true;
  }
  return parts.back().size() + 4 > 255;
}

constexpr std::string_view kExcluded[] = {
    "mirror",     "pvoltage", "shadow",     "cockpit", "car",        "lrhubframe", "lrwheel",
    "rrhubframe", "rrwheel",  "steer",      "elbowr",  "elbowl",     "armr",       "arml",
    "shifter",    "head",     "lfhubframe", "lfwheel", "rfhubframe", "rfwheel",    "poilp",
    "poilt",      "pwater",   "ptell",      "ptach",   "pfuel",      "headSRB0",   "headSRB1",
    "headSRB2",   "headSRB3", "collision"};

bool Excluded(std::string_view name) {
  if (name.empty() || name[0] == '\x7F') return true;
  return std::find(std::begin(kExcluded), std::end(kExcluded), name) != std::end(kExcluded);
}

// The marker text of a name that is not refused, before the exclusion test.
std::string Markers(std::string_view name) {
  const std::vector<std::string_view> parts = Components(name);
  std::string path = folderPath;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i].empty() || parts[i] == ".") continue;
    std::optional<std::string> next;
    for (const Entry& entry : ReferenceList(path)) {
      if (entry.kind == Kind::kDirectory && EqualIgnoringCase(entry.name, parts[i])) {
        next = entry.name;
        break;
      }
    }
    if (!next) return "";
    path += "/" + *next;
  }
  const std::string_view file = parts.back();
  const bool wildcard = file.find_first_of("*?") != std::string_view::npos;
  const std::vector<Entry>& entries = ReferenceList(path);
  std::string markers;
  static constexpr std::string_view kLookups[][3] = {
      {".3do", ".3DO", ":3do"}, {".mip", ".MIP", ":mip"}, {".srb", ".SRB", ":srb"}};
  for (const auto& [extension, upper, marker] : kLookups) {
    const std::string wanted = std::string(file) + std::string(extension);
    for (const Entry& entry : entries) {
      if (entry.kind != Kind::kRegular || entry.hidden) continue;
      if (wildcard ? WildcardMatches(wanted, entry.name) : EqualIgnoringCase(wanted, entry.name)) {
        if (entry.name.ends_with(extension) || entry.name.ends_with(upper)) markers += marker;
        break;
      }
    }
  }
  return markers;
}

std::string Number(int32_t value) {
  const int64_t v = value;
  char text[16];
  std::snprintf(text, sizeof text, "%c%lld ", v < 0 ? '-' : ' ',
                static_cast<long long>(v < 0 ? -v : v));
  return text;
}

struct Expected {
  std::string report;
  std::vector<std::string> shown;
  std::vector<std::pair<std::string, bool>> done;
};

// What the run makes of the input file name holding bytes.
struct ExpectedFile {
  std::string lines;  // its heading on
  std::vector<std::string> shown;
  bool failed = false;
};

ExpectedFile ExpectedFileRun(const std::string& name, std::string_view bytes) {
  ExpectedFile expected;
  expected.lines = "\r\n***" + name + "***\r\n";
  expected.failed = bytes.empty();
  for (const ScanEvent& event : bytes.empty() ? std::vector<ScanEvent>() : ReferenceScan(bytes)) {
    if (event.kind == ScanEvent::kFailure ||
        (event.kind == ScanEvent::kName && Refused(event.name))) {
      expected.failed = true;
      break;
    }
    if (event.kind == ScanEvent::kBlockEnd) {
      expected.lines +=
          Number(event.regionOffset) + event.lengthText + Number(event.length) + "\r\n";
      continue;
    }
    std::string markers = Markers(event.name);
    if (Excluded(event.name)) continue;
    if (markers.empty()) markers = "===> No matching files found!";
    expected.shown.push_back(event.name);
    expected.lines += event.name + markers + "\r\n";
  }
  if (expected.failed) expected.lines += "there was an error!\r\n";
  return expected;
}

// The fixed files' parts, for the listing they were made with: the fixed
// files' bytes never change, and what their names find changes only with
// the folder's entries or their order.
std::map<std::string, ExpectedFile> fixedParts;
std::vector<std::string> fixedPartsListing;

Expected ExpectedRun(std::string_view input) {
  std::vector<std::string> listed;
  for (const Entry& entry : ReferenceList(folderPath)) listed.push_back(entry.name);
  if (listed != fixedPartsListing) {
    fixedParts.clear();
    fixedPartsListing = listed;
  }
  Expected expected;
  for (const Entry& entry : ReferenceList(folderPath)) {
    const std::string& name = entry.name;
    if (entry.kind != Kind::kRegular || entry.hidden || name.size() < 4 ||
        !EqualIgnoringCase(std::string_view(name).substr(name.size() - 4), ".3do")) {
      continue;
    }
    ExpectedFile computed;
    const ExpectedFile* part = nullptr;
    if (name == "input.3do") {
      computed = ExpectedFileRun(name, input);
      part = &computed;
    } else if (const auto known = fixedParts.find(name); known != fixedParts.end()) {
      part = &known->second;
    } else {
      const auto fixed = std::find_if(kFixedInputs.begin(), kFixedInputs.end(),
                                      [&](const auto& f) { return f.first == name; });
      if (fixed == kFixedInputs.end()) Die("unexpected input file " + name);
      part = &fixedParts.emplace(name, ExpectedFileRun(name, fixed->second)).first->second;
    }
    expected.report += part->lines;
    expected.shown.insert(expected.shown.end(), part->shown.begin(), part->shown.end());
    expected.done.emplace_back(name, part->failed);
  }
  if (expected.done.empty()) expected.report = "there was an error!\r\n";
  return expected;
}

std::vector<std::string> Names(const std::vector<Entry>& entries) {
  std::vector<std::string> names;
  for (const Entry& entry : entries) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

// ---- the run -----------------------------------------------------------------

class Recorder : public strings::RunProgress {
 public:
  void ShowName(std::string_view name) override { shown.emplace_back(name); }
  void InputListed(int count) override { listed = count; }
  void InputDone(std::string_view fileName, bool failed) override {
    done.emplace_back(std::string(fileName), failed);
  }

  std::vector<std::string> shown;
  int listed = -1;
  std::vector<std::pair<std::string, bool>> done;
};

[[noreturn]] void Fault(const std::string& what, const std::string& expected,
                        const std::string& actual) {
  std::fprintf(stderr, "%s\nexpected:\n%s\nactual:\n%s\n", what.c_str(),
               strings::testing::Escape(expected).c_str(),
               strings::testing::Escape(actual).c_str());
  std::abort();
}

std::string Join(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) joined += name + "|";
  return joined;
}

std::string Join(const std::vector<std::pair<std::string, bool>>& done) {
  std::string joined;
  for (const auto& [name, failed] : done) joined += name + (failed ? ":failed|" : ":ok|");
  return joined;
}

// Helpers on threads of their own that help from the run's first file on,
// each reading the files readers gives it, so that which thread reads which
// file is the input's choice and a fault found replays.
class OrderedHelpers final : public strings::RunHelpers {
 public:
  OrderedHelpers(int threads, std::vector<uint8_t> readers)
      : threads_(threads), readers_(std::move(readers)) {}
  ~OrderedHelpers() override { Join(); }
  bool Idle() const noexcept override { return true; }
  int64_t MinBytesPerName() const noexcept override { return 0; }
  void Offer(std::shared_ptr<strings::HelpWanted> work) override {
    auto* shared = dynamic_cast<strings::SharedReading*>(work.get());
    if (shared == nullptr) Die("help offered for something else than the run's files");
    shared->AssignReadersForTesting(readers_);
    for (int k = 0; k < threads_; ++k) running_.emplace_back([work] { work->Help(); });
  }
  void Join() {
    for (std::thread& thread : running_) thread.join();
    running_.clear();
  }

 private:
  const int threads_;
  const std::vector<uint8_t> readers_;
  std::vector<std::thread> running_;
};

// 64 bits that follow from seed, each call new ones (splitmix64).
uint64_t NextBits(uint64_t& seed) {
  uint64_t z = (seed += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeFixture();
  std::atexit(RemoveFixture);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  WriteFile(folderPath + "/input.3do", input);
  const std::vector<std::string> before = Names(ListFolder(folderPath));

  Recorder progress;
  try {
    // The input's last byte sets the read buffer: the run's own, or one of
    // a few bytes, so that blocks and names straddle reads.
    const uint8_t last = size == 0 ? 0 : data[size - 1];
    const size_t readPieceSize = (last & 0x80) != 0 ? strings::kReadPieceSize : 1 + last % 23;
    // The byte before sets the helpers: none, one or two; and with the
    // bytes before it, which of them or the run reads each file.
    const uint8_t mode = size < 2 ? 0 : data[size - 2];
    const int helpers = (mode & 3) == 3 ? 0 : mode & 3;
    if (helpers == 0) {
      strings::RunReport(progress, folderPath, readPieceSize);
    } else {
      uint64_t seed = 0;
      for (size_t k = 0; k < 8 && k < size; ++k) seed = seed << 8 | data[size - 1 - k];
      std::vector<uint8_t> readers(kFixedInputs.size() + 1);
      for (uint8_t& reader : readers) {
        reader = static_cast<uint8_t>(NextBits(seed) % static_cast<uint64_t>(helpers + 1));
      }
      OrderedHelpers threads(helpers, std::move(readers));
      strings::RunReport(progress, folderPath, strings::ReportDestination{}, readPieceSize,
                         &threads);
      threads.Join();
    }
  } catch (const std::exception& e) {
    Fault(std::string("the run threw: ") + e.what(), "", "");
  }

  listings.clear();
  const Expected expected = ExpectedRun(input);
  const std::string report = ReadFile(folderPath + "/strings.txt");
  if (report != expected.report) Fault("the report differs", expected.report, report);
  if (progress.shown != expected.shown) {
    Fault("the names shown differ", Join(expected.shown), Join(progress.shown));
  }
  if (progress.done != expected.done || progress.listed != static_cast<int>(expected.done.size())) {
    Fault("the input files done differ (" + std::to_string(progress.listed) + " listed)",
          Join(expected.done), Join(progress.done));
  }
  std::vector<std::string> after = Names(ListFolder(folderPath));
  std::vector<std::string> wanted = before;
  if (!std::binary_search(wanted.begin(), wanted.end(), "strings.txt")) {
    wanted.insert(std::upper_bound(wanted.begin(), wanted.end(), "strings.txt"), "strings.txt");
  }
  if (after != wanted) Fault("the folder changed", Join(wanted), Join(after));
  return 0;
}

// Two whole read-only runs at once on two threads of one process, each over
// half of the folders given, as "3do-strings-cli -r --no-report -j 1" would
// run them: what two workers that share nothing but the process give on
// this machine, the most that -j 2 can give.
//
// Usage: two_runs_bench N FOLDER...   (the first N folders on one thread,
// the others on the second)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cli/options.h"
#include "cli/tree_run.h"

namespace {

int RunReadOnly(std::vector<std::string> folders) {
  strings::CliOptions options;
  options.folders = std::move(folders);
  options.recursive = true;
  options.jobs = 1;
  options.noReport = true;
  // A stream of each run's own: no lock shared between the two.
  std::FILE* const null = std::fopen("/dev/null", "w");
  if (null == nullptr) return 1;
  strings::TreeRunSeams seams;
  seams.out = null;
  seams.err = null;
  const int status = strings::RunTree(options, seams);
  std::fclose(null);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> folders(argv + (argc > 1 ? 2 : argc), argv + argc);
  const size_t first = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  if (first == 0 || first >= folders.size()) {
    std::fprintf(stderr, "usage: %s N FOLDER... (0 < N < the number of folders)\n", argv[0]);
    return 2;
  }
  int otherStatus = 0;
  std::thread other([&] {
    otherStatus = RunReadOnly({folders.begin(), folders.begin() + static_cast<long>(first)});
  });
  const int status = RunReadOnly({folders.begin() + static_cast<long>(first), folders.end()});
  other.join();
  return otherStatus != 0 ? otherStatus : status;
}

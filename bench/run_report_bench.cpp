// Runs one report over a folder and prints how many names it reported.
//
//   run_report_bench DIR
#include <cstdio>
#include <exception>

#include "report/run.h"

namespace {

class CountingProgress : public strings::RunProgress {
 public:
  void ShowName(std::string_view) override { ++names_; }
  long long names() const { return names_; }

 private:
  long long names_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  CountingProgress progress;
  try {
    strings::RunReport(progress, argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::printf("%lld names reported\n", progress.names());
  return 0;
}

#include "tree/workers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace strings {
namespace {

// Starts the first `working` threads asked for, then fails as a system out
// of threads or memory does.
struct FailingStarter {
  size_t working;
  size_t asked = 0;
  std::jthread operator()(std::function<void()> body) {
    if (asked++ >= working) throw std::system_error(EAGAIN, std::generic_category());
    return std::jthread(std::move(body));
  }
};

// Each job runs once, whatever threads could start; a job that throws is
// that job's failure alone.
TEST(ForEachInParallelTest, ThreadsThatCannotStartLeaveTheWorkToOthers) {
  constexpr size_t kJobs = 40;
  for (size_t working : {size_t{0}, size_t{1}, size_t{2}, size_t{63}}) {
    SCOPED_TRACE(working);
    FailingStarter starter{working};
    std::mutex mutex;
    std::vector<int> runs(kJobs);
    std::set<std::thread::id> threads;
    std::vector<std::string> failures;
    ForEachInParallel(
        kJobs, 64,
        [&](size_t k) {
          {
            std::lock_guard lock(mutex);
            ++runs[k];
            threads.insert(std::this_thread::get_id());
          }
          if (k == 7) throw std::bad_alloc();
        },
        [&](size_t k, const std::exception& e) {
          std::lock_guard lock(mutex);
          failures.push_back(std::to_string(k) + ": " + e.what());
        },
        std::ref(starter));
    EXPECT_EQ(runs, std::vector<int>(kJobs, 1));
    EXPECT_EQ(failures, std::vector<std::string>{"7: std::bad_alloc"});
    EXPECT_LE(threads.size(), working + 1);
    EXPECT_EQ(starter.asked, std::min<size_t>(working + 1, kJobs - 1));
    if (working == 0) {
      EXPECT_EQ(threads, std::set{std::this_thread::get_id()});
    }
  }
}

}  // namespace
}  // namespace strings

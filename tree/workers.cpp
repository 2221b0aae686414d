/*
 * Runs job for the indices 0 to count-1 on up to workers threads, the caller included. Each thread
 * claims the next index from a shared atomic counter.
 */
#include "tree/workers.h"

#include <atomic>
#include <vector>

namespace strings {

std::jthread StartThread(std::function<void()> body) { return std::jthread(std::move(body)); }

void ForEachInParallel(size_t count, size_t workers, FunctionRef<void(size_t)> job,
                       FunctionRef<void(size_t, const std::exception&)> failed,
                       const ThreadStarter& start) {
  std::atomic<size_t> next = 0;
  const auto work = [&] {
    for (size_t k; (k = next++) < count;) {
      try {
        job(k);
      } catch (const std::exception& e) {
        failed(k, e);
      }
    }
  };
  std::vector<std::jthread> threads;
  try {
    threads.reserve(workers);
    // Starts at 1 because the calling thread is the first worker, and starts no more threads than
    // there are indices.
    for (size_t k = 1; k < workers && k < count; ++k) threads.push_back(start(work));
  } catch (const std::exception&) {
    // No more threads: the ones started and this one do the work.
  }
  // The jthreads join when threads leaves scope, after this thread runs out of indices.
  work();
}

}  // namespace strings

// Numbered jobs run on a few threads, in number order as they start.
#ifndef STRINGS_TREE_WORKERS_H_
#define STRINGS_TREE_WORKERS_H_

#include <cstddef>
#include <exception>
#include <functional>
#include <thread>

#include "report/function_ref.h"

namespace strings {

// Starts a thread running body. Throws (std::system_error, std::bad_alloc)
// when it cannot.
using ThreadStarter = std::function<std::jthread(std::function<void()> body)>;

// Starts a std::jthread.
std::jthread StartThread(std::function<void()> body);

// Calls job(k) for every k in [0, count), each once, taking them in
// increasing k, on up to `workers` threads at a time: the calling thread and
// the threads start could start (a thread that cannot start only leaves
// more to the others). When job(k) throws, failed(k, e) is called and the
// other jobs go on. Returns when every job has returned.
// REQUIRES: failed does not throw.
void ForEachInParallel(size_t count, size_t workers, FunctionRef<void(size_t)> job,
                       FunctionRef<void(size_t, const std::exception&)> failed,
                       const ThreadStarter& start = StartThread);

}  // namespace strings

#endif  // STRINGS_TREE_WORKERS_H_

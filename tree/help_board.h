// Threads that help the runs of others: workers with no folder left, and a
// lone worker's spare core.
#ifndef STRINGS_TREE_HELP_BOARD_H_
#define STRINGS_TREE_HELP_BOARD_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "report/run.h"

namespace strings {

// Workers that have no folder left help the runs of those that have one: a
// folder of large models is read on every core at the end of a tree, or
// when it is the only one.
class HelpBoard final : public RunHelpers {
 public:
  // A worker that starts: Serve must follow.
  void Enter() {
    std::lock_guard lock(mutex_);
    ++workers_;
  }

  bool Idle() const noexcept override { return idle_.load(std::memory_order_relaxed) > 0; }

  void Offer(std::shared_ptr<HelpWanted> work) override {
    std::lock_guard lock(mutex_);
    std::erase_if(offers_, [](const auto& offer) { return !offer->Wanted(); });
    offers_.push_back(std::move(work));
    if (idle_ > 0) wake_.notify_all();
  }

  // Called by a worker that has no folder left: helps the runs offered until
  // every worker that entered is here. Never throws.
  void Serve() noexcept {
    std::unique_lock lock(mutex_);
    ++idle_;
    for (;;) {
      if (idle_ == workers_) {
        wake_.notify_all();
        return;
      }
      std::shared_ptr<HelpWanted> work;
      while (!offers_.empty() && !work) {
        if (offers_.front()->Wanted()) {
          work = offers_.front();
        } else {
          offers_.pop_front();
        }
      }
      if (!work) {
        wake_.wait(lock);
        continue;
      }
      lock.unlock();
      work->Help();
      lock.lock();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<HelpWanted>> offers_;
  size_t workers_ = 0;
  std::atomic<size_t> idle_ = 0;  // changed under mutex_
};

}  // namespace strings

#endif  // STRINGS_TREE_HELP_BOARD_H_

// A mutex for locks held a few microseconds by a few busy workers.
#ifndef STRINGS_TREE_SPIN_MUTEX_H_
#define STRINGS_TREE_SPIN_MUTEX_H_

#include <mutex>
#include <thread>

namespace strings {

// Tries a while before it sleeps: a worker that meets the lock taken would
// otherwise sleep and be woken by the system, which costs more than the
// few microseconds the lock is held. Meets the standard's Lockable.
class SpinThenWaitMutex {
 public:
  void lock() {
    for (int i = 0; i < kTries; ++i) {
      if (mutex_.try_lock()) return;
      if (i >= kTriesBeforeYield) std::this_thread::yield();
    }
    mutex_.lock();
  }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  static constexpr int kTriesBeforeYield = 64;
  static constexpr int kTries = 96;
  std::mutex mutex_;
};

}  // namespace strings

#endif  // STRINGS_TREE_SPIN_MUTEX_H_

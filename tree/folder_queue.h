// Hands out the folders of one walk to workers, each with its slot of the
// ordered output and a place for its result.
#ifndef STRINGS_TREE_FOLDER_QUEUE_H_
#define STRINGS_TREE_FOLDER_QUEUE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "report/stop_request.h"
#include "tree/folder_result.h"
#include "tree/folder_source.h"
#include "tree/ordered_output.h"

namespace strings {

// What the run says of a failure it did not expect: memory ran out, as a rule.
inline std::string FailureText(const std::exception& e) {
  return dynamic_cast<const std::bad_alloc*>(&e) != nullptr ? "out of memory" : e.what();
}

// The output's slots that each part of a tree may take, its end included.
static_assert(sizeof(size_t) >= 8, "a part's slots need 64-bit numbers");
inline constexpr size_t kPartSlots = size_t{1} << 32;
inline constexpr size_t kMaxPartFolders = kPartSlots - 1;
// No slot taken yet.
inline constexpr size_t kNoSlot = SIZE_MAX;

// Hands out the folders to run, each with its slot of the output and its
// result, in the order the source finds them; safe to call from any thread.
class FolderQueue {
 public:
  // onEnd: called once, under the queue's lock, when the walk has ended.
  // With firstSlot, the folders take the output's slots from it on, one
  // after the other, else slots after every slot there is.
  // Once stop is requested, the walk ends.
  FolderQueue(FolderSource& source, OrderedOutput& output, std::function<void()> onEnd,
              const StopRequest& stop, std::optional<size_t> firstSlot = std::nullopt)
      : source_(source),
        output_(output),
        stop_(stop),
        onEnd_(std::move(onEnd)),
        nextSlot_(firstSlot),
        slotLimit_(firstSlot ? *firstSlot + kMaxPartFolders : 0) {}

  struct Job {
    TreeFolder folder;
    size_t slot;
    FolderResult* result;
    bool finish = true;  // the slot is the folder's alone: finished after its run
  };

  // The next folder, or nothing at the end. The walk goes on under the lock,
  // as far as the next folder, while other workers run theirs.
  //
  // With solo: a worker alone on the queue keeps one slot for its folders
  // one after the other, *solo (kNoSlot before the first), which Next
  // finishes once another worker takes folders too or the walk ends; the
  // worker finishes it when it stops taking folders before that.
  std::optional<Job> Next(size_t* solo = nullptr) {
    std::lock_guard lock(mutex_);
    if (ended_.load(std::memory_order_relaxed)) return std::nullopt;
    std::optional<TreeFolder> folder;
    try {
      if (!stop_.requested()) folder = source_.Next();
    } catch (const RunStopped&) {
      // Stopped inside the walk: it ends here.
    } catch (const std::exception& e) {
      // Memory ran out for the walk: the folders not found yet are lost.
      walkFailure_ = FailureText(e);
    }
    if (folder && nextSlot_ && *nextSlot_ == slotLimit_) {
      walkFailure_ = "more than " + std::to_string(kMaxPartFolders) + " folders in one part";
      folder.reset();
    }
    const bool alone = solo != nullptr && !shared();
    if (solo != nullptr && *solo != kNoSlot && (!folder || !alone)) {
      output_.Finish(*solo);
      *solo = kNoSlot;
    }
    if (!folder) {
      ended_.store(true, std::memory_order_release);
      onEnd_();
      return std::nullopt;
    }
    results_.emplace_back();
    Job job{std::move(*folder), 0, &results_.back()};
    if (alone && *solo != kNoSlot) {
      job.slot = *solo;
      output_.CountFolder();
    } else {
      if (nextSlot_) {
        job.slot = (*nextSlot_)++;
        output_.AddSlotAt(job.slot);
      } else {
        job.slot = output_.AddSlot();
      }
      if (alone) *solo = job.slot;
    }
    job.finish = !alone;
    return job;
  }

  // Whether the walk has ended: Next hands out nothing more.
  bool ended() const { return ended_.load(std::memory_order_acquire); }

  // Counts a worker that takes folders from the queue while it lives.
  class Draining {
   public:
    explicit Draining(FolderQueue& queue) : queue_(queue) { ++queue_.draining_; }
    ~Draining() { --queue_.draining_; }
    Draining(const Draining&) = delete;
    Draining& operator=(const Draining&) = delete;

   private:
    FolderQueue& queue_;
  };
  // Whether several workers take folders from the queue now.
  bool shared() const { return draining_.load(std::memory_order_relaxed) > 1; }

  // REQUIRES: every worker has returned.
  std::deque<FolderResult>& results() { return results_; }
  const std::string& walkFailure() const { return walkFailure_; }

 private:
  std::mutex mutex_;
  FolderSource& source_;
  OrderedOutput& output_;
  const StopRequest& stop_;
  const std::function<void()> onEnd_;
  std::deque<FolderResult> results_;  // by slot; elements stay where they are
  std::atomic<bool> ended_ = false;   // written under mutex_, read also without
  std::atomic<int> draining_ = 0;
  std::string walkFailure_;
  std::optional<size_t> nextSlot_;
  const size_t slotLimit_;
};

}  // namespace strings

#endif  // STRINGS_TREE_FOLDER_QUEUE_H_

// One tree cut into parts, each walked by one worker at a time.
#ifndef STRINGS_TREE_PART_QUEUE_H_
#define STRINGS_TREE_PART_QUEUE_H_

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "report/stop_request.h"
#include "tree/folder_queue.h"
#include "tree/folder_source.h"
#include "tree/ordered_output.h"

namespace strings {

// The parts of one tree (FolderSource::Parts), each with a queue of its own
// and a range of the output's slots, closed by a slot that finishes when
// the part's walk ends. Workers take the parts in order, one each while
// parts are left, then join the first part still walked. Workers on
// different parts share nothing but the output. Safe to call from any
// thread.
class PartQueue {
 public:
  // onAllEnded: called once every part's walk has ended.
  PartQueue(std::vector<std::unique_ptr<FolderSource>> sources, OrderedOutput& output,
            const StopRequest& stop, std::function<void()> onAllEnded)
      : output_(output), onAllEnded_(std::move(onAllEnded)) {
    parts_.reserve(sources.size());
    for (size_t k = 0; k < sources.size(); ++k) {
      // Slots of part k: its folders from (k + 1) * kPartSlots on, its end
      // the last before the next part's.
      const size_t first = (k + 1) * kPartSlots;
      const size_t end = first + kPartSlots - 1;
      Part& part = parts_.emplace_back();
      part.end = end;
      part.source = std::move(sources[k]);
      part.queue = std::make_unique<FolderQueue>(
          *part.source, output_,
          [this, end] {
            output_.Finish(end);
            if (ended_.fetch_add(1) + 1 == parts_.size()) onAllEnded_();
          },
          stop, first);
    }
    // Last: the output has no slot of a part that is not there.
    size_t added = 0;
    try {
      for (; added < parts_.size(); ++added) output_.AddSlotAt(parts_[added].end, false);
    } catch (...) {
      for (size_t k = 0; k < added; ++k) output_.Finish(parts_[k].end);
      throw;
    }
  }

  // The queue of the next part no worker has taken, else of the first part
  // still walked; null when every part's walk has ended.
  FolderQueue* Pick() {
    if (const size_t k = next_.fetch_add(1, std::memory_order_relaxed); k < parts_.size()) {
      return parts_[k].queue.get();
    }
    for (const Part& part : parts_) {
      if (!part.queue->ended()) return part.queue.get();
    }
    return nullptr;
  }

  // Every part's results, in order. REQUIRES: every worker has returned.
  std::vector<std::deque<FolderResult>*> Results() {
    std::vector<std::deque<FolderResult>*> all;
    for (Part& part : parts_) all.push_back(&part.queue->results());
    return all;
  }
  // The first part's walk failure, if any. REQUIRES: every worker has returned.
  std::string walkFailure() const {
    for (const Part& part : parts_) {
      if (!part.queue->walkFailure().empty()) return part.queue->walkFailure();
    }
    return lost_ ? "out of memory" : "";
  }

  // Closes the parts whose walk no worker ended, as when every worker ran
  // out of memory: the output goes on past them. REQUIRES: every worker has
  // returned.
  void CloseUnended() {
    for (const Part& part : parts_) {
      if (part.queue->ended()) continue;
      output_.Finish(part.end);
      lost_ = true;
    }
  }

 private:
  struct Part {
    std::unique_ptr<FolderSource> source;
    std::unique_ptr<FolderQueue> queue;
    size_t end = 0;  // the slot that closes its range
  };
  OrderedOutput& output_;
  const std::function<void()> onAllEnded_;
  std::vector<Part> parts_;
  std::atomic<size_t> next_ = 0;
  std::atomic<size_t> ended_ = 0;
  bool lost_ = false;  // folders of a part were not walked
};

}  // namespace strings

#endif  // STRINGS_TREE_PART_QUEUE_H_

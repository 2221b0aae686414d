// Output of folders processed in parallel, put in folder order: each folder
// writes into a numbered slot, and a slot's text reaches the sink once every
// earlier slot has finished, with the text held back bounded.
#ifndef STRINGS_TREE_ORDERED_OUTPUT_H_
#define STRINGS_TREE_ORDERED_OUTPUT_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace strings {

enum class Stream { kOut, kErr };

// Where ordered text goes. The output calls it one call at a time, under
// its lock, in slot order.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual void Print(Stream stream, std::string_view text) = 0;
  // Whether text for stream would be dropped (its reader has gone): the
  // output then keeps none of it. Any thread, without the lock.
  virtual bool Drops(Stream stream) const {
    (void)stream;
    return false;
  }
};

// A folder's text waits while an earlier folder is still printing, up to this
// many bytes; beyond that its writer waits for its turn and then prints directly.
inline constexpr size_t kMaxWaitingText = size_t{1} << 20;
// The most text all folders together keep waiting: past it, writers wait
// for their turn too. However many folders finish behind a slow one, the
// memory they keep stays within this.
inline constexpr size_t kMaxHeldText = size_t{8} << 20;

// Holds the text of numbered slots and hands it to the sink in slot order:
// everything of slot 0, then of slot 1, ... A slot prints as soon as every
// earlier slot has finished. Slots may be added while others print. All
// methods are safe to call from any thread; each slot is written by one
// thread at a time.
class OrderedOutput {
 public:
  // No slot is there at first. maxHeld: the most text kept for all slots
  // together. countFolders: whether folders() is kept (a count that workers
  // on several cores would pass to and fro for nothing).
  explicit OrderedOutput(OutputSink& sink, size_t maxHeld = kMaxHeldText,
                         bool countFolders = false);
  OrderedOutput(const OrderedOutput&) = delete;
  OrderedOutput& operator=(const OrderedOutput&) = delete;

  // Prints text for slot now when every earlier slot has finished, else keeps
  // it; when the slot's kept text would pass kMaxWaitingText, or the text
  // kept for all slots maxHeld, waits for the slot's turn instead.
  // REQUIRES: slot was added and not finished.
  void Write(size_t slot, Stream stream, std::string_view text);
  // Marks slot as complete: later slots may print.
  void Finish(size_t slot);
  // Adds a slot after every slot there was and returns its number; folder:
  // whether it counts as a folder in folders().
  size_t AddSlot(bool folder = true);
  // Adds slot number `slot`, which may lie between slots there are: it
  // prints after every slot of a smaller number. REQUIRES: no slot of that
  // number was added before, and a slot of a greater number is unfinished
  // (else slots after it may have printed).
  void AddSlotAt(size_t slot, bool folder = true);

  // Counts a folder that prints into the slot of one before it.
  void CountFolder() {
    if (countFolders_) folders_.fetch_add(1, std::memory_order_relaxed);
  }
  // The folders counted so far; 0 unless counted.
  int folders() const { return folders_.load(std::memory_order_relaxed); }

  // Calls f while nothing prints: for what shares the sink's streams.
  template <typename F>
  void Exclusive(F&& f) {
    std::lock_guard lock(mutex_);
    std::forward<F>(f)();
  }

  // The bytes of text kept for all slots now.
  size_t HeldForTesting();

 private:
  struct Slot {
    std::vector<std::pair<Stream, std::string>> waiting;
    size_t waitingSize = 0;
    bool finished = false;
  };

  // REQUIRES: mutex_ held.
  void PrintWaiting(Slot& slot);
  // The least slot there is prints directly: every slot before it has
  // printed and finished, and is gone.
  bool IsHead(size_t slot) const { return !slots_.empty() && slots_.begin()->first == slot; }

  std::mutex mutex_;
  std::condition_variable turn_;
  std::map<size_t, Slot> slots_;
  size_t nextSlot_ = 0;  // past every slot added
  const size_t maxHeld_;
  size_t held_ = 0;  // the waitingSize of all slots
  OutputSink& sink_;
  const bool countFolders_;
  std::atomic<int> folders_ = 0;
};

}  // namespace strings

#endif  // STRINGS_TREE_ORDERED_OUTPUT_H_

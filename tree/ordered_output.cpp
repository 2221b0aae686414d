/*
 * Keeps each unprinted slot in a map keyed by slot number, with its waiting text. The least key is
 * the head, which writes straight to the sink. Finishing the head prints slots in key order up to
 * the first unfinished one, then wakes blocked writers, since the head has moved.
 */
#include "tree/ordered_output.h"

#include <algorithm>

namespace strings {

OrderedOutput::OrderedOutput(OutputSink& sink, size_t maxHeld, bool countFolders)
    : maxHeld_(maxHeld), sink_(sink), countFolders_(countFolders) {}

void OrderedOutput::Write(size_t slot, Stream stream, std::string_view text) {
  if (sink_.Drops(stream)) return;
  std::unique_lock lock(mutex_);
  Slot& own = slots_.at(slot);
  // The head never waits, and every slot before a waiting one is taken: no
  // writer waits forever.
  if (!IsHead(slot) &&
      (own.waitingSize + text.size() > kMaxWaitingText || held_ + text.size() > maxHeld_)) {
    // Woken by each Finish of a head; the predicate is rechecked because only the slot now least
    // in the map may go on.
    turn_.wait(lock, [&] { return IsHead(slot); });
  }
  if (IsHead(slot)) {
    PrintWaiting(own);
    if (!text.empty()) sink_.Print(stream, text);
    return;
  }
  // Consecutive writes to one stream join a single string, so interleaved streams keep their order
  // while a run of writes costs one entry.
  if (!own.waiting.empty() && own.waiting.back().first == stream) {
    own.waiting.back().second += text;
  } else {
    own.waiting.emplace_back(stream, std::string(text));
  }
  own.waitingSize += text.size();
  held_ += text.size();
}

size_t OrderedOutput::HeldForTesting() {
  std::lock_guard lock(mutex_);
  return held_;
}

void OrderedOutput::Finish(size_t slot) {
  std::lock_guard lock(mutex_);
  slots_.at(slot).finished = true;
  if (!IsHead(slot)) return;
  // Printed and finished: nothing will ask for them again.
  while (!slots_.empty()) {
    // The new head's kept text prints even if it is unfinished; the loop stops there and leaves it
    // as head for its later direct writes.
    PrintWaiting(slots_.begin()->second);
    if (!slots_.begin()->second.finished) break;
    slots_.erase(slots_.begin());
  }
  turn_.notify_all();
}

size_t OrderedOutput::AddSlot(bool folder) {
  std::lock_guard lock(mutex_);
  // Hinting at the end costs constant time, because nextSlot_ is past every key, including those
  // added by AddSlotAt.
  slots_.emplace_hint(slots_.end(), nextSlot_, Slot());
  if (folder) CountFolder();
  return nextSlot_++;
}

void OrderedOutput::AddSlotAt(size_t slot, bool folder) {
  std::lock_guard lock(mutex_);
  slots_.emplace(slot, Slot());
  if (folder) CountFolder();
  nextSlot_ = std::max(nextSlot_, slot + 1);
}

void OrderedOutput::PrintWaiting(Slot& slot) {
  for (const auto& [stream, text] : slot.waiting) {
    if (!text.empty()) sink_.Print(stream, text);
  }
  slot.waiting.clear();
  slot.waiting.shrink_to_fit();
  held_ -= slot.waitingSize;
  slot.waitingSize = 0;
}

}  // namespace strings

#include "report/read_ahead.h"

#include <algorithm>

namespace strings {

ReadAhead::ReadAhead(size_t pieceSize) : pieceSize_(pieceSize) {
  for (Slot& slot : slots_) slot.data = std::make_unique_for_overwrite<char[]>(pieceSize_);
  thread_ = std::jthread([this] { Loop(); });
}

ReadAhead::~ReadAhead() {
  Stop();
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  readerWake_.notify_one();
}

void ReadAhead::Start(InputFile& file, int64_t size) {
  {
    std::lock_guard lock(mutex_);
    file_ = &file;
    size_ = size;
    position_ = 0;
    head_ = tail_ = 0;
    ended_ = false;
    if (!readerWaiting_) return;
  }
  readerWake_.notify_one();
}

void ReadAhead::Loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (!quit_ &&
           !(file_ != nullptr && !ended_ && position_ < size_ && tail_ - head_ < kSlots)) {
      readerWaiting_ = true;
      readerWake_.wait(lock);
      readerWaiting_ = false;
    }
    if (quit_) return;
    Slot& slot = SlotAt(tail_);
    InputFile* const file = file_;
    const uint64_t generation = generation_;
    const int64_t at = position_;
    const size_t want =
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(pieceSize_), size_ - at));
    reading_ = true;
    lock.unlock();
    size_t got = 0;
    std::exception_ptr error;
    try {
      got = file->ReadAt(at, slot.data.get(), want);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    reading_ = false;
    if (generation == generation_) {
      slot.start = at;
      slot.size = got;
      slot.error = error;
      if (got == 0 || error) ended_ = true;
      position_ += static_cast<int64_t>(got);
      ++tail_;
    }
    if (consumerWaiting_ &&
        (generation != generation_ || tail_ >= wantedTail_ || ended_ || position_ == size_)) {
      lock.unlock();
      consumerWake_.notify_one();
      lock.lock();
    }
  }
}

std::string_view ReadAhead::At(int64_t offset) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Pieces wholly before offset are done with; an ended one stays to tell.
    bool freed = false;
    while (head_ < tail_) {
      const Slot& slot = SlotAt(head_);
      if (slot.error || slot.size == 0 || slot.start + static_cast<int64_t>(slot.size) > offset) {
        break;
      }
      ++head_;
      freed = true;
    }
    if (freed && readerWaiting_) {
      lock.unlock();
      readerWake_.notify_one();
      lock.lock();
      continue;
    }
    const int64_t kept = head_ < tail_ ? SlotAt(head_).start : position_;
    if (offset < kept) {
      lock.unlock();
      return ReadAside(offset, kept);
    }
    if (head_ < tail_) {
      const Slot& slot = SlotAt(head_);
      if (slot.error) std::rethrow_exception(slot.error);
      if (slot.size == 0) return {};
      return std::string_view(
          slot.data.get() + (offset - slot.start),
          static_cast<size_t>(slot.start + static_cast<int64_t>(slot.size) - offset));
    }
    wantedTail_ = head_ + kReadAheadBatch;
    consumerWaiting_ = true;
    consumerWake_.wait(lock);
    consumerWaiting_ = false;
  }
}

std::string_view ReadAhead::ReadAside(int64_t offset, int64_t end) {
  if (!aside_) aside_ = std::make_unique_for_overwrite<char[]>(pieceSize_);
  const size_t want =
      static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(pieceSize_), end - offset));
  // Only the caller stops the file: it stays open meanwhile.
  return std::string_view(aside_.get(), file_->ReadAt(offset, aside_.get(), want));
}

void ReadAhead::Stop() noexcept {
  std::unique_lock lock(mutex_);
  if (file_ == nullptr) return;
  file_ = nullptr;
  ++generation_;
  while (reading_) {
    consumerWaiting_ = true;
    consumerWake_.wait(lock);
    consumerWaiting_ = false;
  }
  head_ = tail_ = 0;
  for (Slot& slot : slots_) slot.error = nullptr;
}

}  // namespace strings

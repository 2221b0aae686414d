#include "report/shared_reading.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>

#include "report/directory.h"
#include "report/errors.h"

namespace strings {

namespace {

// A chunk holds records back to back, in the order of the calls:
//   'N', int64 offset, uint32 size, the name's bytes
//   'B', int32 region offset, int32 length, the length's 8 hex digits
constexpr char kNameRecord = 'N';
constexpr char kBlockRecord = 'B';
constexpr size_t kNameHead = 1 + sizeof(int64_t) + sizeof(uint32_t);
constexpr size_t kBlockRecordSize = 1 + 2 * sizeof(int32_t) + kLengthTextSize;

template <typename T>
void Put(std::string& out, T value) {
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  out.append(bytes, sizeof value);
}

template <typename T>
T Take(const char*& at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  at += sizeof value;
  return value;
}

}  // namespace

SharedReading::SharedReading(const Directory& folder, const std::vector<std::string>& names,
                             size_t first, size_t maxNameSize, size_t readPieceSize,
                             const StopRequest& stop)
    : folder_(folder),
      names_(names),
      maxNameSize_(maxNameSize),
      readPieceSize_(readPieceSize),
      stop_(stop),
      taken_(names.size(), kFree),
      free_(names.size() - first),
      runNext_(first) {
  std::fill(taken_.begin(), taken_.begin() + static_cast<std::ptrdiff_t>(first), kByRun);
}

SharedReading::~SharedReading() { Close(); }

SharedReading::Queue& SharedReading::QueueOf(size_t i) { return queues_[i % kHelpedFilesAhead]; }

bool SharedReading::ClaimForRun(size_t i) {
  std::unique_lock lock(mutex_);
  if (!readers_.empty() && readers_[i] != kRunReads) {
    // Its helper takes it once the queues allow, which the run's being here does.
    runNext_ = i;
    if (windowWaiters_ > 0) windowWake_.notify_all();
    while (taken_[i] == kFree) runWake_.wait(lock);
  }
  runNext_ = i + 1;
  const bool mine = taken_[i] == kFree;
  if (mine) {
    taken_[i] = kByRun;
    --free_;
  }
  // The window of files that helpers may take has moved far enough.
  if (windowWaiters_ > 0 && runNext_ >= windowWakeAt_) windowWake_.notify_all();
  return mine;
}

size_t SharedReading::FileToTake(bool& noneLeft, int helper) const {
  if (!readers_.empty()) {
    // The first of its own files no one took, once its queue is free.
    const size_t end = std::min(taken_.size(), runNext_ + kHelpedFilesAhead - 1);
    for (size_t i = runNext_; i < taken_.size(); ++i) {
      if (taken_[i] != kFree || readers_[i] != helper) continue;
      noneLeft = false;
      return i < end ? i : taken_.size();
    }
    noneLeft = true;
    return 0;
  }
  // The run's next file is left to the run: it would wait for a helper
  // that took it, reading nothing meanwhile.
  const bool nextFree = runNext_ < taken_.size() && taken_[runNext_] == kFree;
  noneLeft = free_ <= (nextFree ? 1u : 0u);
  if (noneLeft) return 0;
  // Queues are reused: file i's is the one of file i - kHelpedFilesAhead,
  // which the run must be past, not at.
  const size_t end = std::min(taken_.size(), runNext_ + kHelpedFilesAhead - 1);
  // After as many files in a row as there are helpers, one is left to the
  // run: it reads that one while they read theirs, rather than waiting at
  // each of theirs while they read the next.
  const auto inRow = static_cast<size_t>(std::max(helpers_, 1));
  for (size_t i = runNext_ + 1; i < end; ++i) {
    if (taken_[i] != kFree) continue;
    size_t before = 0;
    while (before < inRow && before < i && taken_[i - 1 - before] == kByHelper) ++before;
    if (before < inRow) return i;
  }
  return taken_.size();  // wait for the run to move on
}

bool SharedReading::Wanted() const noexcept {
  std::lock_guard lock(mutex_);
  // Once closed, nothing of the run may be touched: it may be gone.
  if (closed_) return false;
  bool noneLeft = false;
  (void)FileToTake(noneLeft, entered_ + 1);
  return !noneLeft;
}

void SharedReading::AssignReadersForTesting(std::vector<uint8_t> readers) {
  std::lock_guard lock(mutex_);
  readers_ = std::move(readers);
  readers_.resize(taken_.size(), kRunReads);
}

void SharedReading::Help() noexcept {
  std::unique_lock lock(mutex_);
  if (closed_) return;
  ++helpers_;
  const int helper = ++entered_;
  std::optional<InputScanner> input;
  for (;;) {
    bool noneLeft = false;
    const size_t i = closed_ ? 0 : FileToTake(noneLeft, helper);
    // Stopped, the run reads what is left itself: it stops at once.
    if (closed_ || noneLeft || stop_.requested()) break;
    if (i == taken_.size()) {
      windowWakeAt_ = runNext_ + kHelperWakeEvery;
      ++windowWaiters_;
      windowWake_.wait(lock);
      --windowWaiters_;
      continue;
    }
    if (!input) {
      lock.unlock();
      try {
        input.emplace(readPieceSize_, stop_);
      } catch (const std::bad_alloc&) {
        lock.lock();
        break;
      }
      lock.lock();
      continue;  // the run may have moved meanwhile
    }
    taken_[i] = kByHelper;
    --free_;
    // The run may wait for the file's helper (AssignReadersForTesting).
    if (!readers_.empty()) runWake_.notify_all();
    Queue& queue = QueueOf(i);
    queue.file = i;
    queue.chunks.clear();
    queue.ended = false;
    queue.left = false;
    queue.ending = Ending::kScanned;
    queue.why.clear();
    lock.unlock();
    try {
      ScanForRun(i, *input);
    } catch (const Left&) {
      // The run went past the file.
    }
    lock.lock();
  }
  --helpers_;
  if (closed_) runWake_.notify_all();
}

void SharedReading::ScanForRun(size_t i, InputScanner& input) {
  Ending ending = Ending::kScanned;
  std::string why;
  std::string chunk;
  try {
    chunk.reserve(kEventChunkSize);
    const auto onName = [&](std::string_view name) {
      if (chunk.size() + kNameHead + name.size() > kEventChunkSize && !chunk.empty()) {
        Publish(i, chunk, Ending::kGoesOn, {});
      }
      chunk += kNameRecord;
      Put<int64_t>(chunk, input.nameOffset());
      Put<uint32_t>(chunk, static_cast<uint32_t>(name.size()));
      chunk.append(name);
    };
    const auto onBlockEnd = [&](int32_t regionOffset, std::string_view lengthText, int32_t length) {
      if (chunk.size() + kBlockRecordSize > kEventChunkSize) Publish(i, chunk, Ending::kGoesOn, {});
      chunk += kBlockRecord;
      Put<int32_t>(chunk, regionOffset);
      Put<int32_t>(chunk, length);
      chunk.append(lengthText);
    };
    input.ScanFile(folder_, names_[i], onName, onBlockEnd, maxNameSize_);
  } catch (const Left&) {
    throw;
  } catch (const RunStopped&) {
    ending = Ending::kStopped;
  } catch (const RunFailure& e) {
    ending = Ending::kFailed;
    try {
      why = e.what();
    } catch (const std::bad_alloc&) {
      ending = Ending::kOutOfMemory;
    }
  } catch (const TooManyOpenFiles& e) {
    // The run's failure, not the file's: the run stops at it.
    ending = Ending::kOutOfFiles;
    try {
      why = e.what();
    } catch (const std::bad_alloc&) {
      ending = Ending::kOutOfMemory;
    }
  } catch (const std::bad_alloc&) {
    ending = Ending::kOutOfMemory;
  } catch (const std::length_error&) {
    ending = Ending::kOutOfMemory;
  }
  Publish(i, chunk, ending, std::move(why));
}

void SharedReading::Publish(size_t i, std::string& chunk, Ending ending, std::string why) {
  std::unique_lock lock(mutex_);
  Queue& queue = QueueOf(i);
  const bool last = ending != Ending::kGoesOn;
  for (;;) {
    if (closed_ || queue.file != i || queue.left) throw Left{};
    if (last || queue.chunks.size() < kQueuedChunksPerFile) break;
    ++spaceWaiters_;
    spaceWake_.wait(lock);
    --spaceWaiters_;
  }
  if (!chunk.empty()) {
    try {
      queue.chunks.push_back(std::move(chunk));
    } catch (const std::bad_alloc&) {
      if (!last) throw;
      // What the chunk held is lost: the file fails where it was cut.
      ending = Ending::kOutOfMemory;
    }
  }
  chunk.clear();
  mostQueued_ = std::max(mostQueued_, queue.chunks.size());
  if (last) {
    queue.ended = true;
    queue.ending = ending;
    queue.why = std::move(why);
  }
  if (runWaitsFor_ == i) runWake_.notify_one();
}

void SharedReading::Replay(size_t i, OffsetNameHandler onName, BlockEndHandler onBlockEnd) {
  Queue& queue = QueueOf(i);
  std::string chunk;
  try {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        while (queue.chunks.empty() && !queue.ended) {
          runWaitsFor_ = i;
          runWake_.wait(lock);
          runWaitsFor_ = SIZE_MAX;
        }
        if (queue.chunks.empty()) {
          switch (queue.ending) {
            case Ending::kFailed:
              throw RunFailure(queue.why);
            case Ending::kOutOfFiles:
              throw TooManyOpenFiles(queue.why);
            case Ending::kOutOfMemory:
              throw std::bad_alloc();
            case Ending::kStopped:
              throw RunStopped();
            default:
              return;
          }
        }
        chunk = std::move(queue.chunks.front());
        queue.chunks.pop_front();
        // Only this file's helper can wait for room: it was full.
        if (spaceWaiters_ > 0 && queue.chunks.size() + 1 == kQueuedChunksPerFile) {
          spaceWake_.notify_all();
        }
      }
      for (const char* at = chunk.data(); at < chunk.data() + chunk.size();) {
        if (*at++ == kNameRecord) {
          const auto offset = Take<int64_t>(at);
          const auto size = Take<uint32_t>(at);
          onName(std::string_view(at, size), offset);
          at += size;
        } else {
          const auto regionOffset = Take<int32_t>(at);
          const auto length = Take<int32_t>(at);
          onBlockEnd(regionOffset, std::string_view(at, kLengthTextSize), length);
          at += kLengthTextSize;
        }
      }
    }
  } catch (...) {
    // The helper stops reading what no one will replay.
    std::lock_guard lock(mutex_);
    queue.left = true;
    queue.chunks.clear();
    if (spaceWaiters_ > 0) spaceWake_.notify_all();
    throw;
  }
}

size_t SharedReading::MostQueuedChunksForTesting() const {
  std::lock_guard lock(mutex_);
  return mostQueued_;
}

void SharedReading::Close() noexcept {
  std::unique_lock lock(mutex_);
  closed_ = true;
  windowWake_.notify_all();
  spaceWake_.notify_all();
  while (helpers_ > 0) runWake_.wait(lock);
}

}  // namespace strings

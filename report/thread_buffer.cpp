#include "report/thread_buffer.h"

#include <array>
#include <utility>

#include "report/platform.h"

namespace strings {

namespace {

struct Kept {
  std::unique_ptr<char[]> data;
  size_t size = 0;
};

struct KeptBuffers {
  std::array<Kept, ThreadBuffer::kMaxKept> buffers;
  ~KeptBuffers();
};

// Set once the thread's kept buffers are gone, as it ends: a buffer given
// back after that is freed.
thread_local bool keptGone = false;
thread_local KeptBuffers kept;

KeptBuffers::~KeptBuffers() { keptGone = true; }

// This thread's kept buffers; null where threads keep none, or once its own
// are gone.
std::array<Kept, ThreadBuffer::kMaxKept>* ThreadKept() {
  if constexpr (kThreadObjectsEndSafely) {
    return keptGone ? nullptr : &kept.buffers;
  } else {
    return nullptr;
  }
}

}  // namespace

ThreadBuffer::ThreadBuffer(size_t size) : size_(size) {
  if (auto* spares = ThreadKept()) {
    for (Kept& spare : *spares) {
      if (spare.data && spare.size == size) {
        data_ = std::move(spare.data);
        return;
      }
    }
  }
  data_ = std::make_unique_for_overwrite<char[]>(size);
}

ThreadBuffer::~ThreadBuffer() {
  if (!data_ || size_ > kMaxKeptSize) return;
  auto* spares = ThreadKept();
  if (spares == nullptr) return;
  for (Kept& spare : *spares) {
    if (!spare.data) {
      spare.data = std::move(data_);
      spare.size = size_;
      return;
    }
  }
}

}  // namespace strings

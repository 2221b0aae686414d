// Large buffers kept by each thread between uses.
#ifndef STRINGS_REPORT_THREAD_BUFFER_H_
#define STRINGS_REPORT_THREAD_BUFFER_H_

#include <cstddef>
#include <memory>

namespace strings {

// A buffer of a fixed size, uninitialised, that a thread gives back when it
// is done with it and takes again next time it wants one of that size: in a
// tree of small folders, allocating and freeing the listing, reading and
// report buffers for every folder is a fair share of a folder's work, and
// costs more on several threads at once.
//
// Each thread keeps at most kMaxKept buffers, each at most kMaxKeptSize
// bytes; the rest are freed as usual. A buffer may be given back on another
// thread than the one that took it. Where a thread cannot keep objects
// safely (kThreadObjectsEndSafely, report/platform.h), nothing is kept.
class ThreadBuffer {
 public:
  static constexpr size_t kMaxKept = 4;
  static constexpr size_t kMaxKeptSize = size_t{1} << 20;

  // REQUIRES: size > 0.
  explicit ThreadBuffer(size_t size);
  ~ThreadBuffer();
  ThreadBuffer(ThreadBuffer&& other) noexcept = default;
  ThreadBuffer& operator=(ThreadBuffer&&) = delete;

  char* get() const { return data_.get(); }
  size_t size() const { return size_; }

 private:
  std::unique_ptr<char[]> data_;  // null only once moved from
  size_t size_;
};

}  // namespace strings

#endif  // STRINGS_REPORT_THREAD_BUFFER_H_

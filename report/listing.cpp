/*
 * Builds a Listing's two packed buffers. Add appends each name's bytes to one buffer and a record
 * of its start offset and traits to the other, growing both by doubling. Resize reallocs either
 * buffer to an exact size. Trim shrinks both to what they hold. Reverse rebuilds the entries back
 * to front into a new listing with the same limits, then moves it over this one.
 */
#include "report/listing.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace strings {

namespace {

// The first room a listing takes: most folders fit.
constexpr size_t kFirstNameBytes = 1024;
constexpr size_t kFirstRecords = 64;

}  // namespace

// The source's sizes and capacities are zeroed so that it reads as empty; its limits are copied,
// not reset.
Listing& Listing::operator=(Listing&& other) noexcept {
  names_ = std::move(other.names_);
  namesSize_ = std::exchange(other.namesSize_, 0);
  namesCapacity_ = std::exchange(other.namesCapacity_, 0);
  records_ = std::move(other.records_);
  size_ = std::exchange(other.size_, 0);
  recordsCapacity_ = std::exchange(other.recordsCapacity_, 0);
  maxEntries_ = other.maxEntries_;
  maxNameBytes_ = other.maxNameBytes_;
  return *this;
}

template <typename T>
void Listing::Resize(Buffer<T>& buffer, size_t& capacity, size_t wanted) {
  if (wanted == capacity) return;
  if (wanted == 0) {
    buffer.reset();
    capacity = 0;
    return;
  }
  // On success realloc has already freed or reused the old block, so the pointer is released
  // rather than freed. On failure the old block is still owned and unchanged.
  void* const moved = std::realloc(buffer.get(), wanted * sizeof(T));
  if (moved == nullptr) throw std::bad_alloc();
  (void)buffer.release();
  buffer.reset(static_cast<T*>(moved));
  capacity = wanted;
}

void Listing::Add(std::string_view name, EntryKind kind, bool hidden, bool exactName, bool link) {
  // Checked before anything changes: a start past 32 bits would wrap.
  if (size_ >= maxEntries_ || name.size() > maxNameBytes_ - namesSize_) {
    throw std::length_error("a listing past what its records index");
  }
  if (size_ == recordsCapacity_) {
    Resize(records_, recordsCapacity_, std::max(kFirstRecords, 2 * recordsCapacity_));
  }
  // Example: 1000 of 1024 bytes used and a 30-byte name gives max(1024, 2048, 1030) = 2048; the
  // third term counts only when one name passes double the room.
  if (name.size() > namesCapacity_ - namesSize_) {
    Resize(names_, namesCapacity_,
           std::max({kFirstNameBytes, 2 * namesCapacity_, namesSize_ + name.size()}));
  }
  const auto traits = static_cast<uint8_t>(static_cast<uint8_t>(kind) | (hidden ? kHidden : 0) |
                                           (exactName ? 0 : kInexact) | (link ? kLink : 0));
  // Only the start is stored: the name ends where the next record starts, so an empty name costs
  // just its record.
  records_.get()[size_++] = {static_cast<uint32_t>(namesSize_), traits};
  if (!name.empty()) std::memcpy(names_.get() + namesSize_, name.data(), name.size());
  namesSize_ += name.size();
}

void Listing::Trim() {
  try {
    Resize(names_, namesCapacity_, namesSize_);
    Resize(records_, recordsCapacity_, size_);
  } catch (const std::bad_alloc&) {
    // Only a system out of memory altogether fails to shrink: the room stays.
  }
}

void Listing::Reverse() {
  Listing reversed(maxEntries_, maxNameBytes_);
  for (size_t i = size(); i-- > 0;) {
    const DirEntry entry = (*this)[i];
    reversed.Add(entry.name, entry.kind, entry.hidden, entry.exactName);
  }
  reversed.Trim();
  *this = std::move(reversed);
}

}  // namespace strings

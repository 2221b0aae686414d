// A folder's listing: every name packed back to back in one buffer, with a
// record of a few bytes per entry, so that a folder of a million files costs
// little more than its names' own bytes.
#ifndef STRINGS_REPORT_LISTING_H_
#define STRINGS_REPORT_LISTING_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>

namespace strings {

enum class EntryKind : uint8_t {
  kRegular,    // a regular file, or a link that leads to one
  kDirectory,  // a real folder; links to folders (and junctions) are not followed
  kOther,      // FIFOs, sockets, devices, dangling links, links to folders, ...
};

// One entry of a Listing, read from it: name points into the listing, valid
// while the listing lives and takes no entry more.
struct DirEntry {
  std::string_view name;
  EntryKind kind;
  // Hidden or system: on Windows by the file's attributes, elsewhere a name
  // that begins with '.'. Searches skip such entries; paths may pass through.
  bool hidden;
  // False on Windows for a name that has no exact form in the ANSI code page
  // (U+FF3C FULLWIDTH REVERSE SOLIDUS in code page 1252): name then holds
  // '?' for each character that has none. No Windows name holds '?', so
  // such a name leads to no file: opening it fails with kNoAnsiForm, and it
  // is never taken for another name.
  bool exactName = true;
  // A regular file reached through a symbolic link (on Windows a reparse
  // point): what it leads to may lie in another folder.
  bool link = false;
};

// Entries in the order they were added (a folder's: the file system's own).
class Listing {
 public:
  // The most entries and name bytes the records can index. Entry indices
  // fit in 32 bits with one value to spare, which indexes use for "none".
  static constexpr size_t kMaxEntries = UINT32_MAX;
  static constexpr size_t kMaxNameBytes = UINT32_MAX;
  // What each entry costs beside its name.
  static constexpr size_t kRecordSize = 5;

  Listing() = default;
  // For tests: a listing that takes at most maxEntries entries and maxNameBytes
  // bytes of names. REQUIRES: each is at most its kMax.
  Listing(size_t maxEntries, size_t maxNameBytes)
      : maxEntries_(maxEntries), maxNameBytes_(maxNameBytes) {}
  Listing(Listing&& other) noexcept { *this = std::move(other); }
  Listing& operator=(Listing&& other) noexcept;
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

  // Adds an entry after the others. Throws std::length_error, the listing
  // unchanged, when it would hold more than the records index.
  void Add(std::string_view name, EntryKind kind, bool hidden, bool exactName = true,
           bool link = false);
  // Gives back room reserved for entries to come: none come any more.
  void Trim();
  // For tests: the entries in the reverse order.
  void Reverse();

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // REQUIRES: i < size().
  DirEntry operator[](size_t i) const {
    const Record& record = records_.get()[i];
    const size_t end = i + 1 < size_ ? records_.get()[i + 1].start : namesSize_;
    return {std::string_view(names_.get() + record.start, end - record.start),
            static_cast<EntryKind>(record.traits & kKindBits), (record.traits & kHidden) != 0,
            (record.traits & kInexact) == 0, (record.traits & kLink) != 0};
  }

  // The bytes the listing holds: its names and its records, room for more
  // included.
  size_t bytes() const { return namesCapacity_ + recordsCapacity_ * sizeof(Record); }

  class Iterator {
   public:
    using iterator_concept = std::forward_iterator_tag;
    using iterator_category = std::input_iterator_tag;
    using value_type = DirEntry;
    using difference_type = std::ptrdiff_t;
    using reference = DirEntry;

    Iterator() = default;
    DirEntry operator*() const { return (*listing_)[at_]; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++at_;
      return before;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    friend class Listing;
    Iterator(const Listing* listing, size_t at) : listing_(listing), at_(at) {}
    const Listing* listing_ = nullptr;
    size_t at_ = 0;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }

 private:
  static constexpr uint8_t kKindBits = 0x03;
  static constexpr uint8_t kHidden = 0x04;
  static constexpr uint8_t kInexact = 0x08;
  static constexpr uint8_t kLink = 0x10;

  // Where the entry's name starts in names_; it ends where the next one
  // starts.
  struct [[gnu::packed]] Record {
    uint32_t start;
    uint8_t traits;  // the kind, and the flags above
  };
  static_assert(sizeof(Record) == kRecordSize);

  // Names and records grow by realloc, which moves a large buffer by its
  // pages rather than copy it: a listing costs no second copy of itself
  // while it grows or when it is trimmed.
  struct Free {
    void operator()(void* bytes) const { std::free(bytes); }
  };
  template <typename T>
  using Buffer = std::unique_ptr<T, Free>;
  // Gives buffer room for exactly `wanted` objects of T, keeping those it
  // holds that fit, and sets capacity. Throws std::bad_alloc, the buffer
  // unchanged.
  template <typename T>
  static void Resize(Buffer<T>& buffer, size_t& capacity, size_t wanted);

  Buffer<char> names_;
  size_t namesSize_ = 0;
  size_t namesCapacity_ = 0;
  Buffer<Record> records_;
  size_t size_ = 0;
  size_t recordsCapacity_ = 0;
  size_t maxEntries_ = kMaxEntries;
  size_t maxNameBytes_ = kMaxNameBytes;
};

// A folder's listing, read-only once read, so that several may read it at
// once: a run and what its front end does beside it. Share makes one.
using SharedListing = std::shared_ptr<const Listing>;
inline SharedListing Share(Listing listing) {
  return std::make_shared<const Listing>(std::move(listing));
}

}  // namespace strings

#endif  // STRINGS_REPORT_LISTING_H_

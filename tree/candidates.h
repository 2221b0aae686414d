// The candidates of --unused in one folder: its visible .mip and .srb files,
// sorted by name, a million at a time if need be.
#ifndef STRINGS_TREE_CANDIDATES_H_
#define STRINGS_TREE_CANDIDATES_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/listing.h"
#include "report/platform.h"
#include "report/run.h"
#include "tree/folder_result.h"

namespace strings {

// Whether name ends in .mip or .srb, ASCII case ignored: lookups match these
// endings so, and --unused does too.
bool IsUnusedKind(std::string_view name);

// A name's first bytes and where it stands in the listing: 12 bytes, as a
// folder may have a million sorted at once.
struct [[gnu::packed]] SortKey {
  uint64_t first;
  uint32_t second;
};

// The visible .mip and .srb files of listing as keys, in listing order;
// bytes adds up their names' sizes. Those whose names have no exact ANSI
// form go to withoutAnsiForm instead, sorted: no lookup finds them, but
// their names as listed lead to no file.
std::vector<SortKey> CandidateKeys(const Listing& listing,
                                   std::vector<std::string>& withoutAnsiForm, size_t& bytes);

// The names of keys, whose places are in listing, sorted by their bytes.
// Throws std::bad_alloc.
NameList SortListed(const Listing& listing, std::vector<SortKey> keys, size_t bytes);

// The candidates of listing, sorted by their bytes; withoutAnsiForm as for
// CandidateKeys. Throws std::bad_alloc.
NameList SortedCandidates(const Listing& listing, std::vector<std::string>& withoutAnsiForm);

// The candidates of a listing of this many entries on are offered to be
// sorted aside, by a worker that is idle or becomes so while the folder
// runs: a few cost less to sort than to hand over.
inline constexpr size_t kSortAsideFrom = 4096;

// The sort of a folder's candidates, done by an idle worker while the
// folder runs, from the listing that the run reads too, or else by the
// folder's own at the end.
class CandidateSort final : public HelpWanted {
 public:
  explicit CandidateSort(SharedListing listing) : listing_(std::move(listing)) {}

  void Help() noexcept override {
    if (!Take()) return;
    Sort();
  }
  bool Wanted() const noexcept override {
    std::lock_guard lock(mutex_);
    return state_ == State::kWaiting;
  }

  // The sorted candidates, sorted here unless a helper took the sort, whose
  // end this waits for; and as SortedCandidates, those without an ANSI form.
  // Throws std::bad_alloc when memory ran out.
  NameList Result(std::vector<std::string>& withoutAnsiForm) {
    if (Take()) Sort();
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return state_ == State::kDone; });
    if (failed_) throw std::bad_alloc();
    withoutAnsiForm = std::move(withoutAnsiForm_);
    return std::move(sorted_);
  }

 private:
  enum class State { kWaiting, kSorting, kDone };
  bool Take() {
    std::lock_guard lock(mutex_);
    if (state_ != State::kWaiting) return false;
    state_ = State::kSorting;
    return true;
  }
  void Sort() noexcept {
    bool failed = false;
    NameList sorted;
    std::vector<std::string> withoutAnsiForm;
    try {
      sorted = SortedCandidates(*listing_, withoutAnsiForm);
    } catch (const std::exception&) {
      failed = true;  // memory ran out
    }
    // The run may have ended: the listing goes with the last to let it go.
    listing_.reset();
    std::lock_guard lock(mutex_);
    sorted_ = std::move(sorted);
    withoutAnsiForm_ = std::move(withoutAnsiForm);
    failed_ = failed;
    state_ = State::kDone;
    done_.notify_all();
  }

  SharedListing listing_;  // read by whoever takes the sort
  mutable std::mutex mutex_;
  std::condition_variable done_;
  State state_ = State::kWaiting;
  NameList sorted_;
  std::vector<std::string> withoutAnsiForm_;
  bool failed_ = false;
};

}  // namespace strings

#endif  // STRINGS_TREE_CANDIDATES_H_

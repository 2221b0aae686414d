#include "report/listing.h"

#include <stdexcept>

namespace strings {

void Listing::Add(std::string_view name, EntryKind kind, bool hidden, bool exactName) {
  // Checked before anything changes: a start past 32 bits would wrap.
  if (records_.size() >= maxEntries_ || name.size() > maxNameBytes_ - names_.size()) {
    throw std::length_error("a listing past what its records index");
  }
  const auto traits = static_cast<uint8_t>(static_cast<uint8_t>(kind) | (hidden ? kHidden : 0) |
                                           (exactName ? 0 : kInexact));
  records_.push_back({static_cast<uint32_t>(names_.size()), traits});
  try {
    names_ += name;
  } catch (...) {
    records_.pop_back();
    throw;
  }
}

void Listing::Trim() {
  names_.shrink_to_fit();
  records_.shrink_to_fit();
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

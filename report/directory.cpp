#include "report/directory.h"

#include <algorithm>
#include <new>

#include "report/errors.h"
#include "report/scanner.h"

namespace strings {

void AsciiLowerInto(std::string_view in, std::string& out) {
  out.assign(in);
  for (char& c : out) c = AsciiLower(c);
}

bool EndsWithIgnoringAsciiCase(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  const std::string_view tail = name.substr(name.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (AsciiLower(tail[i]) != AsciiLower(suffix[i])) return false;
  }
  return true;
}

bool HasWildcard(std::string_view pattern) {
  // A plain loop: find_first_of runs a memchr per byte, for every name of a run.
  for (char c : pattern) {
    if (c == '*' || c == '?') return true;
  }
  return false;
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  // Greedy match with backtracking to the last '*': linear in practice,
  // O(|pattern| * |name|) at worst.
  size_t p = 0, n = 0;
  size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || AsciiLower(pattern[p]) == AsciiLower(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

void FileBuffer::ReadWholeFile(const Directory& dir, const std::string& name, size_t pieceSize,
                               PieceHandler onPiece) {
  InputFile file(dir, name);
  if (file.size() == 0) throw RunFailure(name + ": empty file");
  if (file.size() > kMaxBufferSize) throw RunFailure(name + ": longer than 2147483647 bytes");

  const auto size = static_cast<size_t>(file.size());
  if (size > capacity_) {
    // Free the old buffer first: peak memory is one buffer.
    data_.reset();
    capacity_ = 0;
    try {
      data_ = std::make_unique_for_overwrite<char[]>(size);
    } catch (const std::bad_alloc&) {
      throw RunFailure(name + ": not enough memory to read it");
    }
    capacity_ = size;
  }
  const std::string_view whole(data_.get(), size);
  size_t done = 0;
  while (done < size) {
    const size_t got = file.Read(data_.get() + done, std::min(pieceSize, size - done));
    if (got == 0) throw RunFailure(name + ": file shrank while being read");
    done += got;
    onPiece(whole, done);
  }
}

}  // namespace strings

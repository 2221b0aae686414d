#include "report/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

Directory Directory::Open(const std::string& path) {
  return Directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

Directory Directory::OpenChild(const Directory& parent, const std::string& name) {
  return Directory(
      ::openat(parent.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Directory::~Directory() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

EntryKind KindFromMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kRegular;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  return EntryKind::kOther;
}

// A link counts only when it leads to a regular file.
EntryKind ResolveKind(int dirfd, const char* name, unsigned char type) {
  switch (type) {
    case DT_REG:
      return EntryKind::kRegular;
    case DT_DIR:
      return EntryKind::kDirectory;
    case DT_LNK:
    case DT_UNKNOWN:
      break;
    default:
      return EntryKind::kOther;
  }
  struct stat st;
  if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::kOther;
  if (!S_ISLNK(st.st_mode)) return KindFromMode(st.st_mode);
  if (::fstatat(dirfd, name, &st, 0) != 0) return EntryKind::kOther;
  return S_ISREG(st.st_mode) ? EntryKind::kRegular : EntryKind::kOther;
}

}  // namespace

std::vector<DirEntry> Directory::List() const {
  // fdopendir takes over the descriptor it is given, so list through a copy.
  const int listFd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) throw RunFailure(SystemMessage("cannot open folder", errno));
  DIR* dir = ::fdopendir(listFd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(listFd);
    throw RunFailure(SystemMessage("cannot list folder", err));
  }
  std::vector<DirEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      const int err = errno;
      ::closedir(dir);
      if (err != 0) throw RunFailure(SystemMessage("cannot list folder", err));
      return entries;
    }
    const std::string_view name(entry->d_name);
    if (IsHidden(name)) continue;
    entries.push_back({std::string(name), ResolveKind(fd_, entry->d_name, entry->d_type)});
  }
}

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

void FileBuffer::ReadWholeFile(const Directory& dir, const std::string& name, size_t pieceSize,
                               PieceHandler onPiece) {
  // O_NONBLOCK: a FIFO put in the file's place must not stall the run.
  const FileDescriptor file(
      ::openat(dir.fd(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) throw RunFailure(SystemMessage("cannot open " + name, errno));
  struct stat st;
  if (::fstat(file.get(), &st) != 0) throw RunFailure(SystemMessage("cannot stat " + name, errno));
  if (!S_ISREG(st.st_mode)) throw RunFailure(name + ": not a regular file");
  if (st.st_size == 0) throw RunFailure(name + ": empty file");
  if (st.st_size > kMaxBufferSize) throw RunFailure(name + ": longer than 2147483647 bytes");

  const auto size = static_cast<size_t>(st.st_size);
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
    const ssize_t got = ::read(file.get(), data_.get() + done, std::min(pieceSize, size - done));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw RunFailure(SystemMessage("cannot read " + name, errno));
    }
    if (got == 0) throw RunFailure(name + ": file shrank while being read");
    done += static_cast<size_t>(got);
    onPiece(whole, done);
  }
}

}  // namespace strings

// The file system on POSIX systems. Everything is opened relative to one
// folder descriptor, so a run never depends on the process's directory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "report/errors.h"
#include "report/platform.h"
#include "report/thread_buffer.h"

namespace strings {

// Folders are opened for reading, so that they are listed through the
// descriptor that opened them. One that may be searched or written but not
// read is opened without read access (O_PATH, where there is one): it still
// takes the report; only its listing fails.
constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#ifdef O_PATH
constexpr int kUnreadableFolderOpenFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kUnreadableFolderOpenFlags = kFolderOpenFlags;
#endif

struct Directory::State {
  State(int f, bool r) : fd(f), readable(r) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { ::close(fd); }
  const int fd;
  const bool readable;  // opened for reading; its offset is the listing's
  bool listed = false;  // its offset has moved
};

namespace {

// Throws TooManyOpenFiles when err tells that no descriptor is left, in the
// process (EMFILE) or in the system (ENFILE).
void CheckDescriptorsLeft(int err, const std::string& what) {
  if (err == EMFILE || err == ENFILE) throw TooManyOpenFiles(SystemMessage(what, err));
}

// Opens name relative to at (a folder descriptor, or AT_FDCWD) as a folder,
// with extra flags: the descriptor (negative, errno set, on failure) and
// whether it reads.
std::pair<int, bool> OpenFolderAt(int at, const char* name, int extra) {
  const int fd = ::openat(at, name, kFolderOpenFlags | extra);
  if (fd >= 0 || errno != EACCES) return {fd, true};
  return {::openat(at, name, kUnreadableFolderOpenFlags | extra), false};
}

}  // namespace

Directory::Directory() = default;
Directory::Directory(std::unique_ptr<State> state) : state_(std::move(state)) {}
Directory::Directory(Directory&& other) noexcept = default;
Directory& Directory::operator=(Directory&& other) noexcept = default;
Directory::~Directory() = default;

Directory Directory::Open(const std::string& path, std::string* whyNot) {
  const auto [fd, readable] = OpenFolderAt(AT_FDCWD, path.c_str(), 0);
  if (fd < 0) {
    const int err = errno;
    CheckDescriptorsLeft(err, "cannot open folder " + path);
    if (whyNot != nullptr) *whyNot = std::strerror(err);
    return Directory();
  }
  return Directory(std::make_unique<State>(fd, readable));
}

Directory Directory::OpenChild(const std::string& name) const {
  const auto [fd, readable] = OpenFolderAt(state_->fd, name.c_str(), O_NOFOLLOW);
  if (fd >= 0) return Directory(std::make_unique<State>(fd, readable));
  const int err = errno;
  CheckDescriptorsLeft(err, "cannot open folder " + name);
  // A folder that vanished or was replaced by a file or a link is simply not there.
  if (err == ENOENT || err == ENOTDIR || err == ELOOP) return Directory();
  throw RunFailure("cannot open folder " + name, SystemReason(err));
}

Directory Directory::OpenParent() const {
  const auto [fd, readable] = OpenFolderAt(state_->fd, "..", 0);
  if (fd < 0) {
    CheckDescriptorsLeft(errno, "cannot open folder ..");
    return Directory();
  }
  return Directory(std::make_unique<State>(fd, readable));
}

namespace {

FileIdentity IdentityOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace

FileIdentity Directory::Identity() const {
  struct stat st;
  if (::fstat(state_->fd, &st) != 0) throw RunFailure(SystemMessage("cannot stat folder", errno));
  return IdentityOf(st);
}

std::optional<FileIdentity> Directory::EntryIdentity(const std::string& name) const {
  struct stat st;
  if (::fstatat(state_->fd, name.c_str(), &st, 0) != 0) return std::nullopt;
  return IdentityOf(st);
}

namespace {

std::atomic<bool> ignoreEntryTypes{false};
std::atomic<size_t> relativePathLimit{SIZE_MAX};
std::atomic<bool> listInReverse{false};
std::atomic<size_t> listingEntryLimit{Listing::kMaxEntries};
std::atomic<size_t> listingByteLimit{Listing::kMaxNameBytes};

EntryKind KindFromMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kRegular;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  return EntryKind::kOther;
}

// A link counts only when it leads to a regular file; link tells whether
// the entry is one.
EntryKind ResolveKind(int dirfd, const char* name, unsigned char type, bool& link) {
  link = false;
  if (ignoreEntryTypes.load(std::memory_order_relaxed)) type = DT_UNKNOWN;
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
  link = true;
  if (::fstatat(dirfd, name, &st, 0) != 0) return EntryKind::kOther;
  return S_ISREG(st.st_mode) ? EntryKind::kRegular : EntryKind::kOther;
}

}  // namespace

Listing Directory::List() const {
  Listing entries(listingEntryLimit.load(std::memory_order_relaxed),
                  listingByteLimit.load(std::memory_order_relaxed));
  const auto add = [&](const char* name, unsigned char type) {
    const std::string_view view(name);
    if (view == "." || view == "..") return;
    bool link = false;
    const EntryKind kind = ResolveKind(state_->fd, name, type, link);
    try {
      entries.Add(view, kind, view.front() == '.', true, link);
    } catch (const std::length_error&) {
      throw RunFailure(std::string(kListingTooLarge));
    }
  };
  const auto done = [&] {
    if (listInReverse.load(std::memory_order_relaxed)) entries.Reverse();
    entries.Trim();
  };
#ifdef __linux__
  // Read straight from the folder's own descriptor: no second descriptor,
  // no stat of it.
  if (state_->readable) {
    if (state_->listed && ::lseek(state_->fd, 0, SEEK_SET) != 0) {
      throw RunFailure(SystemMessage("cannot list folder", errno));
    }
    state_->listed = true;
    constexpr size_t kListBufferSize = size_t{32} << 10;
    const ThreadBuffer buffer(kListBufferSize);
    for (;;) {
      const ssize_t got = ::getdents64(state_->fd, buffer.get(), kListBufferSize);
      if (got < 0) {
        if (errno == EINTR) continue;
        throw RunFailure(SystemMessage("cannot list folder", errno));
      }
      if (got == 0) {
        done();
        return entries;
      }
      for (ssize_t at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer.get() + at);
        add(entry->d_name, entry->d_type);
        at += entry->d_reclen;
      }
    }
  }
#endif
  // fdopendir takes over the descriptor it is given, so list through a copy.
  const int listFd = ::openat(state_->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) {
    const int err = errno;
    CheckDescriptorsLeft(err, "cannot list folder");
    throw RunFailure(SystemMessage("cannot list folder", err));
  }
  DIR* dir = ::fdopendir(listFd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(listFd);
    throw RunFailure(SystemMessage("cannot list folder", err));
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      const int err = errno;
      ::closedir(dir);
      if (err != 0) throw RunFailure(SystemMessage("cannot list folder", err));
      done();
      return entries;
    }
    try {
      add(entry->d_name, entry->d_type);
    } catch (...) {
      ::closedir(dir);
      throw;
    }
  }
}

namespace {

// A field of the mount table with its escapes (\040 for a space, \134 for
// a backslash, ...) undone.
std::string UnescapedMountField(std::string_view field) {
  const auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
        octal(field[i + 3])) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

}  // namespace

bool Directory::MayHoldMounts() const {
#ifdef __linux__
  // Where the folder is now, as the system names it.
  const std::string link = "/proc/self/fd/" + std::to_string(state_->fd);
  std::string path(PATH_MAX, '\0');
  const ssize_t size = ::readlink(link.c_str(), path.data(), path.size());
  if (size <= 0 || static_cast<size_t>(size) >= path.size() || path[0] != '/') return true;
  path.resize(static_cast<size_t>(size));
  if (path.ends_with(" (deleted)")) return true;
  const std::string below = path == "/" ? path : path + "/";
  std::FILE* const table = std::fopen("/proc/self/mountinfo", "re");
  if (table == nullptr) return true;
  char* line = nullptr;
  size_t capacity = 0;
  bool found = false;
  // "ID PARENT MAJOR:MINOR ROOT MOUNTPOINT ...": the fifth field.
  while (!found && ::getline(&line, &capacity, table) > 0) {
    std::string_view rest(line);
    for (int field = 0; field < 4 && !rest.empty(); ++field) {
      const size_t space = rest.find(' ');
      rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
    const std::string mountPoint = UnescapedMountField(rest.substr(0, rest.find(' ')));
    found = mountPoint.size() > below.size() && mountPoint.starts_with(below);
  }
  const bool readWhole = !found && std::feof(table) && !std::ferror(table);
  std::free(line);
  std::fclose(table);
  return found || !readWhole;
#else
  return true;
#endif
}

size_t Directory::MaxRelativePathSize() const {
  return std::min(MaxPathSize(), relativePathLimit.load(std::memory_order_relaxed));
}

InputFile::InputFile(const Directory& dir, const std::string& name) : name_(name) {
  // O_NONBLOCK: a FIFO put in the file's place must not stall the run.
  const int fd =
      ::openat(dir.state_->fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    CheckDescriptorsLeft(err, "cannot open " + name);
    throw RunFailure(SystemMessage("cannot open " + name, err));
  }
  handle_ = fd;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    throw RunFailure(SystemMessage("cannot stat " + name, err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw RunFailure(name + ": not a regular file");
  }
  size_ = st.st_size;
}

InputFile::~InputFile() { ::close(static_cast<int>(handle_)); }

size_t InputFile::ReadAt(int64_t offset, char* out, size_t max) {
  for (;;) {
    const ssize_t got = ::pread(static_cast<int>(handle_), out, max, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) throw RunFailure(SystemMessage("cannot read " + name_, errno));
  }
}

void InputFile::WillReadInOrder() {
  ::posix_fadvise(static_cast<int>(handle_), 0, 0, POSIX_FADV_SEQUENTIAL);
}

namespace {

// O_EXCL: never write through whatever may have taken the name meanwhile.
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY;
// Temporary names tried before giving up, one taken by chance.
constexpr int kTemporaryNameTries = 4;

// Deletes name of the folder dirFd if it is there; failure: what a failure
// to delete it says, with the reason.
void DeleteIfThere(int dirFd, const std::string& name, const std::string& failure) {
  if (::unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT) return;
  const int err = errno;
  // A read-only file system refuses to delete even a name that is not
  // there; then the creation that follows names the real trouble.
  struct stat st;
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
    throw ReportNotCreated(SystemMessage(failure, err));
  }
}

}  // namespace

OutputFile::OutputFile(const Directory& dir, const std::string& name, std::string displayPath,
                       bool listedAbsent)
    : displayPath_(std::move(displayPath)), handle_(-1), folder_(&dir), name_(name) {
  if (!listedAbsent) DeleteIfThere(dir.state_->fd, name, "cannot delete " + displayPath_);
  CreateTemporary();
}

OutputFile::OutputFile(const std::string& path, std::string displayPath,
                       FunctionRef<std::string(const FileLocation& target)> problemOf)
    : displayPath_(std::move(displayPath)), handle_(-1) {
  const std::string cannotCreate = "cannot create " + displayPath_;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) throw ReportNotCreated(SystemMessage(cannotCreate, errno));
  } else if (S_ISDIR(st.st_mode)) {
    throw ReportNotCreated(SystemMessage(cannotCreate, EISDIR));
  } else if (!S_ISREG(st.st_mode)) {
    // No input is anything but a regular file. O_NONBLOCK: a FIFO that no
    // one reads fails at once instead of holding the run; writes block
    // again below.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
      const int err = errno;
      CheckDescriptorsLeft(err, cannotCreate);
      throw ReportNotCreated(SystemMessage(cannotCreate, err));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      const int err = errno;
      ::close(fd);
      throw ReportNotCreated(SystemMessage(cannotCreate, err));
    }
    if (!S_ISREG(st.st_mode)) {
      handle_ = fd;
      return;
    }
    ::close(fd);  // a regular file took its place: replaced as one
  } else if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    throw ReportNotCreated(SystemMessage(cannotCreate, errno));
  }
  FileLocation target = LocateFile(path);
  if (!target.folder.valid()) {
    // No problem: the path names a folder, which no file replaces.
    if (target.problem.empty()) throw ReportNotCreated(SystemMessage(cannotCreate, EISDIR));
    throw ReportNotCreated(cannotCreate + ": " + target.problem);
  }
  if (const std::string problem = problemOf(target); !problem.empty()) {
    throw ReportNotCreated(cannotCreate + ": " + problem);
  }
  folder_ = &chosenFolder_.emplace(std::move(target.folder));
  name_ = std::move(target.name);
  DeleteIfThere(folder_->state_->fd, name_, cannotCreate);
  CreateTemporary();
}

OutputFile::OutputFile(StandardOutput, std::string displayPath)
    : displayPath_(std::move(displayPath)), handle_(STDOUT_FILENO), owned_(false) {}

void OutputFile::CreateTemporary() {
  for (int tries = 1;; ++tries) {
    std::string temporary = TemporaryReportName();
    const int fd = ::openat(folder_->state_->fd, temporary.c_str(), kCreateFlags, 0666);
    if (fd >= 0) {
      handle_ = fd;
      temporary_ = std::move(temporary);
      return;
    }
    if (errno != EEXIST || tries == kTemporaryNameTries) {
      const int err = errno;
      CheckDescriptorsLeft(err, "cannot create " + displayPath_);
      throw ReportNotCreated(SystemMessage("cannot create " + displayPath_, err));
    }
  }
}

int OutputFile::PutInPlace() {
  const int dirFd = folder_->state_->fd;
  const int err = ::renameat(dirFd, temporary_.c_str(), dirFd, name_.c_str()) == 0 ? 0 : errno;
  if (err != 0) ::unlinkat(dirFd, temporary_.c_str(), 0);
  temporary_.clear();
  return err;
}

int OutputFile::CloseFile() {
  const int fd = static_cast<int>(handle_);
  handle_ = -1;
  if (fd < 0 || !owned_) return 0;
  return ::close(fd) != 0 && errno != EINTR ? errno : 0;
}

OutputFile::~OutputFile() {
  CloseFile();
  if (replaces()) ::unlinkat(folder_->state_->fd, temporary_.c_str(), 0);
}

void OutputFile::Write(const char* data, size_t left) {
  while (left > 0) {
    const ssize_t written = ::write(static_cast<int>(handle_), data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      if (replaces()) PutInPlace();
      if (err == EPIPE) throw ReaderGone(SystemMessage("cannot write " + displayPath_, err));
      throw ReportError(SystemMessage("cannot write " + displayPath_, err));
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
}

void OutputFile::Close() {
  if (const int err = CloseFile(); err != 0) {
    if (replaces()) PutInPlace();
    throw ReportError(SystemMessage("cannot write " + displayPath_, err));
  }
  if (!replaces()) return;
  if (const int err = PutInPlace(); err != 0) {
    throw ReportError(SystemMessage("cannot create " + displayPath_, err));
  }
}

std::string FolderProblem(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
  return {};
}

size_t MaxPathSize() { return PATH_MAX - 1; }

namespace {

// The most links followed one after another, as the system's own limit.
constexpr int kMaxLinkHops = 40;

}  // namespace

FileLocation LocateFile(const std::string& path) {
  // Creating a file follows a link in the last component, dangling or not:
  // find where it leads. The folders before it are the system's to resolve.
  std::string at = path;
  for (int hops = 0; hops < kMaxLinkHops; ++hops) {
    char target[PATH_MAX];
    const ssize_t size = ::readlink(at.c_str(), target, sizeof target);
    if (size <= 0 || static_cast<size_t>(size) == sizeof target) break;  // not a link
    const std::string_view link(target, static_cast<size_t>(size));
    const size_t slash = at.rfind('/');
    if (link.front() == '/' || slash == std::string::npos) {
      at = link;
    } else {
      at.resize(slash + 1);
      at += link;
    }
  }
  FileLocation location;
  const size_t slash = at.rfind('/');
  location.name = slash == std::string::npos ? at : at.substr(slash + 1);
  if (location.name.empty() || location.name == "." || location.name == "..") return {};
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : at.substr(0, slash);
  location.folder = Directory::Open(folder, &location.problem);
  return location;
}

uint64_t RandomSeed() {
  uint64_t seed = 0;
  if (::getrandom(&seed, sizeof seed, 0) == static_cast<ssize_t>(sizeof seed)) return seed;
  std::random_device device;  // /dev/urandom, for kernels without getrandom
  return (uint64_t{device()} << 32) ^ device();
}

void RaiseOpenFileLimit() {
  rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  // Refused (as where the hard limit passes what the system allows), the
  // soft limit stays: the run fits itself to it.
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

namespace {

// Descriptors below this are told apart one by one where the system lists
// none of them: a limit above it leaves more than any run needs.
constexpr int kMostDescriptorsProbed = 1 << 16;

// How many descriptors below limit are open, or nothing when the system
// does not list them.
std::optional<size_t> OpenDescriptorsBelow(rlim_t limit) {
#ifdef __linux__
  DIR* const dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  const int own = ::dirfd(dir);
  size_t open = 0;
  bool whole = false;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      whole = errno == 0;
      break;
    }
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == own) continue;
    if (static_cast<rlim_t>(fd) < limit) ++open;
  }
  ::closedir(dir);
  if (whole) return open;
#endif
  (void)limit;
  return std::nullopt;
}

}  // namespace

size_t OpenFilesLeft() {
  rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  const rlim_t cur = limit.rlim_cur;
  if (const std::optional<size_t> open = OpenDescriptorsBelow(cur)) {
    return static_cast<size_t>(cur) - std::min(*open, static_cast<size_t>(cur));
  }
  // Told one by one: those past the ones probed count as open.
  const int probed = static_cast<int>(std::min<rlim_t>(cur, kMostDescriptorsProbed));
  size_t left = 0;
  for (int fd = 0; fd < probed; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) ++left;
  }
  return left;
}

void ListWithoutEntryTypesForTesting(bool on) { ignoreEntryTypes = on; }

void LimitRelativePathSizeForTesting(size_t limit) { relativePathLimit = limit; }

void ListInReverseForTesting(bool on) { listInReverse = on; }

void LimitListingsForTesting(size_t maxEntries, size_t maxNameBytes) {
  listingEntryLimit = maxEntries;
  listingByteLimit = maxNameBytes;
}

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

}  // namespace strings

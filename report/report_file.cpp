#include "report/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "report/errors.h"

namespace strings {

size_t FormatReportNumber(int32_t value, char* out) {
  // Work on the magnitude as unsigned so that INT32_MIN needs no special case.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  char digits[10];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  size_t size = 0;
  out[size++] = value < 0 ? '-' : ' ';
  while (count > 0) out[size++] = digits[--count];
  out[size++] = ' ';
  return size;
}

ReportFile::ReportFile(const Directory& folder, std::string_view fileName, std::string displayPath)
    : path_(std::move(displayPath)) {
  const std::string name(fileName);
  if (::unlinkat(folder.fd(), name.c_str(), 0) != 0 && errno != ENOENT) {
    const int err = errno;
    // A read-only file system refuses to delete even a name that is not
    // there; then the creation below names the real trouble.
    struct stat st;
    if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
      throw ReportError(SystemMessage("cannot delete " + path_, err));
    }
  }
  // O_EXCL: never write through whatever may have taken the name meanwhile.
  fd_ =
      ::openat(folder.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd_ < 0) throw ReportError(SystemMessage("cannot create " + path_, errno));
  buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
}

ReportFile::~ReportFile() {
  if (fd_ >= 0) ::close(fd_);
}

void ReportFile::WriteSlow(std::string_view bytes) {
  Flush();
  if (bytes.size() < kBufferSize) {
    std::memcpy(buffer_.get(), bytes.data(), bytes.size());
    used_ = bytes.size();
    return;
  }
  // A long name goes straight out.
  WriteOut(bytes.data(), bytes.size());
}

void ReportFile::Flush() {
  const size_t used = used_;
  used_ = 0;
  WriteOut(buffer_.get(), used);
}

void ReportFile::WriteOut(const char* data, size_t left) {
  while (left > 0) {
    const ssize_t written = ::write(fd_, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw ReportError(SystemMessage("cannot write " + path_, errno));
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
}

void ReportFile::Close() {
  Flush();
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) {
    throw ReportError(SystemMessage("cannot write " + path_, errno));
  }
}

}  // namespace strings

// Scans files for string blocks by one read method, to compare the methods
// side by side (bench/bench.py runs them interleaved and takes medians):
//
//   read_bench read BYTES FILE...     the run's own way: read(2) into one
//                                     buffer of BYTES, reused (InputScanner)
//   read_bench mmap BYTES FILE...     mmap windows of BYTES with
//                                     MADV_SEQUENTIAL, unmapped after each
//   read_bench mmap-populate BYTES FILE...  the same, with MAP_POPULATE
//
// Prints how many names the scan handed out; the names go nowhere else, so
// the figures are the reading and the scan alone.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "report/directory.h"
#include "report/errors.h"
#include "report/platform.h"
#include "report/scanner.h"

namespace {

long long names = 0;

const auto OnName = [](std::string_view) { ++names; };
const auto OnBlockEnd = [](int32_t, std::string_view, int32_t) {};

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "read_bench: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

void ScanByRead(const std::string& path, size_t pieceSize) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const strings::Directory dir = strings::Directory::Open(folder);
  if (!dir.valid()) Die(folder);
  strings::InputScanner input(pieceSize);
  input.ScanFile(dir, name, OnName, OnBlockEnd);
}

void ScanByMmap(const std::string& path, size_t window, bool populate) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Die(path);
  struct stat st;
  if (::fstat(fd, &st) != 0) Die(path);
  const int64_t size = st.st_size;
  const auto page = static_cast<int64_t>(::sysconf(_SC_PAGESIZE));
  strings::StringBlockScanner scanner(size, OnName, OnBlockEnd);
  while (scanner.next() < size) {
    const int64_t at = scanner.next();
    const int64_t start = at / page * page;
    // The window from at; the mapping starts at the page that holds at.
    const auto length =
        static_cast<size_t>(std::min(static_cast<int64_t>(window) + (at - start), size - start));
    void* map = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | (populate ? MAP_POPULATE : 0), fd,
                       static_cast<off_t>(start));
    if (map == MAP_FAILED) Die("mmap " + path);
    ::madvise(map, length, MADV_SEQUENTIAL);
    const auto* bytes = static_cast<const char*>(map);
    scanner.Feed(std::string_view(bytes + (at - start), length - static_cast<size_t>(at - start)));
    ::munmap(map, length);
  }
  scanner.Finish();
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s read|mmap|mmap-populate BYTES FILE...\n", argv[0]);
    return 2;
  }
  const std::string method = argv[1];
  const size_t bytes = std::strtoull(argv[2], nullptr, 10);
  if (bytes == 0 || (method != "read" && method != "mmap" && method != "mmap-populate")) {
    std::fprintf(stderr, "read_bench: bad method or size\n");
    return 2;
  }
  for (int i = 3; i < argc; ++i) {
    try {
      if (method == "read") {
        ScanByRead(argv[i], bytes);
      } else {
        ScanByMmap(argv[i], bytes, method == "mmap-populate");
      }
    } catch (const strings::RunFailure&) {
      // A file that fails is part of the corpus as it is; its names up to the failure count.
    }
  }
  std::printf("%lld names reported\n", names);
  return 0;
}

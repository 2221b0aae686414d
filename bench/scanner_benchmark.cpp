// The scanner alone: throughput in bytes (MB/s) and names (names/s) on
// buffers shaped like the benchmark corpora, built from a fixed seed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "report/scanner.h"

namespace {

using Rng = std::mt19937_64;

std::string RandomBytes(Rng& rng, size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
  // Random bytes never hold a tag by accident.
  for (size_t at = bytes.find(strings::kBlockTag); at != std::string::npos;
       at = bytes.find(strings::kBlockTag, at)) {
    bytes[at] = 'n';
  }
  return bytes;
}

std::string RandomName(Rng& rng) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
  std::string name(4 + rng() % 12, 'x');
  for (char& c : name) c = kAlphabet[rng() % (sizeof kAlphabet - 1)];
  return name;
}

std::string Block(Rng& rng, int names) {
  std::string region;
  for (int i = 0; i < names; ++i) {
    region += RandomName(rng);
    region += '\0';
  }
  const auto length = static_cast<uint32_t>(region.size() + 1);
  std::string block(strings::kBlockTag);
  block.append(4, '\0');
  for (int shift = 0; shift < 32; shift += 8) block += static_cast<char>((length >> shift) & 0xFF);
  return block + region;
}

// 5 MiB of random bytes with 50 blocks of 30 names scattered through it.
std::string SparseBuffer() {
  Rng rng(1);
  std::string buffer = RandomBytes(rng, 5 << 20);
  const size_t slot = buffer.size() / 50;
  for (size_t i = 0; i < 50; ++i) {
    const std::string block = Block(rng, 30);
    buffer.replace(i * slot + rng() % (slot - block.size()), block.size(), block);
  }
  return buffer;
}

// 64 KiB of blocks of 100 to 400 names, a few random bytes between them.
std::string DenseBuffer() {
  Rng rng(2);
  std::string buffer = RandomBytes(rng, 32);
  for (;;) {
    std::string next =
        Block(rng, 100 + static_cast<int>(rng() % 300)) + RandomBytes(rng, rng() % 24);
    if (buffer.size() + next.size() > (64 << 10)) break;
    buffer += next;
  }
  return buffer + RandomBytes(rng, (64 << 10) - buffer.size());
}

void Scan(benchmark::State& state, const std::string& buffer) {
  int64_t names = 0;
  int64_t nameBytes = 0;
  for (auto _ : state) {
    strings::ScanStringBlocks(
        buffer,
        [&](std::string_view name) {
          ++names;
          nameBytes += static_cast<int64_t>(name.size());
        },
        [&](int32_t, std::string_view, int32_t) {});
  }
  benchmark::DoNotOptimize(nameBytes);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(buffer.size()));
  state.counters["names/s"] =
      benchmark::Counter(static_cast<double>(names), benchmark::Counter::kIsRate);
}

void BM_ScanSparse(benchmark::State& state) {
  static const std::string buffer = SparseBuffer();
  Scan(state, buffer);
}
BENCHMARK(BM_ScanSparse);

// The same buffer handed over in pieces of the run's read size, as a run
// scans a file: the cost of the pieces themselves.
void BM_ScanSparseInPieces(benchmark::State& state) {
  static const std::string buffer = SparseBuffer();
  const auto size = static_cast<int64_t>(buffer.size());
  const auto pieceSize = static_cast<int64_t>(state.range(0));
  int64_t names = 0;
  for (auto _ : state) {
    strings::StringBlockScanner scanner(
        size, [&](std::string_view) { ++names; }, [](int32_t, std::string_view, int32_t) {});
    while (scanner.next() < size) {
      const int64_t at = scanner.next();
      scanner.Feed(std::string_view(buffer).substr(at, std::min(pieceSize, size - at)));
    }
    scanner.Finish();
  }
  state.SetBytesProcessed(state.iterations() * size);
  state.counters["names/s"] =
      benchmark::Counter(static_cast<double>(names), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScanSparseInPieces)->Arg(256 << 10);

void BM_ScanDense(benchmark::State& state) {
  static const std::string buffer = DenseBuffer();
  Scan(state, buffer);
}
BENCHMARK(BM_ScanDense);

// No block at all: the cost of the tag search alone, over a buffer of the
// given size: one read piece (in cache, as in a run) or a whole 5 MiB file.
void BM_ScanNoBlock(benchmark::State& state) {
  Rng rng(3);
  const std::string buffer = RandomBytes(rng, static_cast<size_t>(state.range(0)));
  Scan(state, buffer);
}
BENCHMARK(BM_ScanNoBlock)->Arg(256 << 10)->Arg(5 << 20);

}  // namespace

BENCHMARK_MAIN();

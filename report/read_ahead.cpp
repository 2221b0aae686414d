#include "report/read_ahead.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <stdexcept>

#include "report/directory.h"
#include "report/errors.h"

namespace strings {

namespace {

// How often a thread looks again before it sleeps: about a hundred
// microseconds, what a piece of kReadPieceSize takes to read.
constexpr int kLooksBeforeSleep = 4096;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

template <typename Ready>
void ReadAhead::Wakeup::Await(Ready ready) {
  for (int i = 0; i < kLooksBeforeSleep; ++i) {
    if (ready()) return;
    CpuRelax();
  }
  std::unique_lock lock(mutex_);
  // Counted before ready() is asked again: a thread that makes it true
  // after that sees the sleeper (both are sequentially consistent).
  sleepers_.fetch_add(1, std::memory_order_seq_cst);
  while (!ready()) woken_.wait(lock);
  sleepers_.fetch_sub(1, std::memory_order_relaxed);
}

void ReadAhead::Wakeup::Notify() {
  if (sleepers_.load(std::memory_order_seq_cst) == 0) return;
  // Taken once the sleeper waits: it counted itself under the lock.
  { const std::lock_guard lock(mutex_); }
  woken_.notify_all();
}

ReadAhead::ReadAhead(const Directory& folder, const std::vector<std::string>& names, size_t first,
                     size_t pieceSize, const ReadAheadSettings& settings, const StopRequest& stop)
    : folder_(folder),
      names_(names),
      first_(first),
      pieceSize_(pieceSize),
      settings_(settings),
      stopRequest_(stop) {
  reader_ = std::jthread([this] { Read(); });
}

ReadAhead::~ReadAhead() {
  stop_.store(true, std::memory_order_seq_cst);
  readerWakeup_.Notify();
  reader_.join();
}

ReadAhead::Piece* ReadAhead::NextToFill() {
  const uint32_t filled = filled_.load(std::memory_order_relaxed);
  readerWakeup_.Await([&] {
    return stop_.load(std::memory_order_seq_cst) ||
           filled - scanned_.load(std::memory_order_seq_cst) < kReadAheadPieces;
  });
  if (stop_.load(std::memory_order_seq_cst)) return nullptr;
  return &pieces_[filled % kReadAheadPieces];
}

void ReadAhead::Publish() {
  filled_.fetch_add(1, std::memory_order_seq_cst);
  runWakeup_.Notify();
}

ReadAhead::Piece& ReadAhead::NextToScan() {
  const uint32_t scanned = scanned_.load(std::memory_order_relaxed);
  runWakeup_.Await([&] { return filled_.load(std::memory_order_seq_cst) != scanned; });
  return pieces_[scanned % kReadAheadPieces];
}

void ReadAhead::Release() {
  scanned_.fetch_add(1, std::memory_order_seq_cst);
  readerWakeup_.Notify();
}

void ReadAhead::Read() noexcept {
  for (size_t i = first_; i < names_.size(); ++i) {
    if (!ReadFile(i)) return;
  }
}

bool ReadAhead::ReadFile(size_t i) {
  Piece* piece = NextToFill();
  if (piece == nullptr) return false;
  piece->file = i;
  piece->at = 0;
  piece->size = 0;
  piece->view.reset();
  piece->input.reset();
  // Ends the file with piece, failed as ending and why tell.
  const auto fail = [&](Ending ending, const char* why) {
    piece->ending = ending;
    if (ending == Ending::kFailed || ending == Ending::kOutOfFiles) {
      try {
        piece->why = why;
      } catch (const std::bad_alloc&) {
        piece->ending = Ending::kOutOfMemory;
      }
    }
    Publish();
    return true;
  };
  std::shared_ptr<InputFile> input;
  try {
    input = std::make_shared<InputFile>(folder_, names_[i]);
    CheckInputSize(*input, names_[i]);
  } catch (const RunFailure& e) {
    return fail(Ending::kFailed, e.what());
  } catch (const TooManyOpenFiles& e) {
    return fail(Ending::kOutOfFiles, e.what());
  } catch (const std::bad_alloc&) {
    return fail(Ending::kOutOfMemory, nullptr);
  } catch (const std::length_error&) {
    return fail(Ending::kOutOfMemory, nullptr);
  }
  const int64_t size = input->size();
  const bool map = size >= settings_.mapFrom;
  if (!map && size > static_cast<int64_t>(pieceSize_)) input->WillReadInOrder();
  int64_t at = 0;
  for (;;) {
    piece->input = input;
    if (left_.load(std::memory_order_acquire) == i) return fail(Ending::kLeft, nullptr);
    try {
      Fill(*piece, *input, at, map);
    } catch (const RunFailure& e) {
      return fail(Ending::kFailed, e.what());
    } catch (const std::bad_alloc&) {
      return fail(Ending::kOutOfMemory, nullptr);
    }
    // A file that shrank fails where the scan next needs bytes: ScanFile
    // tells, as it may need none there.
    if (piece->size == 0) return fail(Ending::kEnded, nullptr);
    at += static_cast<int64_t>(piece->size);
    piece->ending = at == size ? Ending::kEnded : Ending::kGoesOn;
    Publish();
    if (at == size) return true;
    piece = NextToFill();
    if (piece == nullptr) return false;
    piece->file = i;
  }
}

void ReadAhead::Fill(Piece& piece, InputFile& input, int64_t at, bool map) {
  piece.at = at;
  piece.size = 0;
  piece.view.reset();
  const int64_t left = input.size() - at;
  if (map) {
    const size_t length =
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(settings_.mapWindow), left));
    piece.view.emplace(input, at, length);
    if (!piece.view->bytes().empty()) {
      piece.bytes = piece.view->bytes().data();
      piece.size = length;
      return;
    }
    piece.view.reset();  // not mapped: read
  }
  if (!piece.buffer) piece.buffer = std::make_unique_for_overwrite<char[]>(pieceSize_);
  const size_t want =
      static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(pieceSize_), left));
  piece.bytes = piece.buffer.get();
  piece.size = input.ReadAt(at, piece.buffer.get(), want);
}

void ReadAhead::Feed(Piece& piece, int64_t from, StringBlockScanner& scanner,
                     const std::string& name) {
  const int64_t end = piece.at + static_cast<int64_t>(piece.size);
  const std::string_view bytes(piece.bytes + (from - piece.at), static_cast<size_t>(end - from));
  if (!piece.view) {
    scanner.Feed(bytes);
    return;
  }
  const MappedBytes::InUse use(*piece.view);
  // Where the file was cut short meanwhile the view read 0x00, not the
  // file's bytes: the file fails as a read there would.
  const auto cut = [&] { return piece.view->lost() || piece.input->ShorterThan(end); };
  try {
    scanner.Feed(bytes);
  } catch (const RunFailure&) {
    if (cut()) ThrowShrank(name);
    throw;
  }
  if (cut()) ThrowShrank(name);
}

void ReadAhead::Leave(size_t i) noexcept {
  // The reader ends the file with its next piece unless it has already.
  left_.store(i, std::memory_order_release);
  for (;;) {
    const Piece& piece = NextToScan();
    const bool last = piece.ending != Ending::kGoesOn;
    Release();
    if (last) return;
  }
}

void ReadAhead::ScanFile(size_t i, OffsetNameHandler onName, BlockEndHandler onBlockEnd,
                         size_t maxNameSize) {
  const std::string& name = names_[i];
  Piece* piece = &NextToScan();
  // The file's pieces still to come are dropped however the scan ends.
  struct DrainFile {
    ReadAhead& ahead;
    size_t file;
    ~DrainFile() { ahead.Leave(file); }
  } drain{*this, i};
  if (piece->ending == Ending::kFailed) throw RunFailure(piece->why);
  if (piece->ending == Ending::kOutOfFiles) throw TooManyOpenFiles(piece->why);
  if (piece->ending == Ending::kOutOfMemory) throw std::bad_alloc();
  const int64_t size = piece->input->size();
  // The scanner holds on to its handlers: they live as long as it.
  const StringBlockScanner* scanning = nullptr;
  const auto withOffset = [&](std::string_view n) { onName(n, scanning->nameOffset()); };
  StringBlockScanner scanner(size, withOffset, onBlockEnd, maxNameSize);
  scanning = &scanner;
  // Bytes the scanner needs again, or that lie past where the reader
  // stopped, are read here as ScanFile reads them.
  const auto readAside = [&](int64_t at, int64_t end) {
    if (!aside_) aside_ = std::make_unique_for_overwrite<char[]>(pieceSize_);
    const size_t got = ReadPieceAt(*piece->input, name, at, end, aside_.get(), pieceSize_);
    scanner.Feed(std::string_view(aside_.get(), got));
  };
  for (;;) {
    stopRequest_.Check();
    const int64_t at = scanner.next();
    if (at >= size) break;
    const int64_t end = piece->at + static_cast<int64_t>(piece->size);
    if (at < piece->at) {
      readAside(at, piece->at);
    } else if (at < end) {
      Feed(*piece, at, scanner, name);
    } else if (piece->ending == Ending::kGoesOn) {
      Release();
      piece = &NextToScan();
    } else if (piece->ending == Ending::kFailed && at == end) {
      throw RunFailure(piece->why);
    } else if (piece->ending == Ending::kOutOfMemory && at == end) {
      throw std::bad_alloc();
    } else {
      // The reader stopped short of at: the file shrank, or failed before
      // bytes that the scan skips.
      readAside(at, size);
    }
  }
  scanner.Finish();
}

}  // namespace strings

#include "report/report_file.h"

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

ReportFile::ReportFile(const Directory& folder, std::string_view fileName, std::string displayPath,
                       bool listedAbsent)
    : path_(std::move(displayPath)),
      file_(std::in_place, folder, std::string(fileName), path_, listedAbsent),
      buffer_(kBufferSize) {}

ReportFile::ReportFile(const std::string& path, std::string displayPath,
                       FunctionRef<std::string(const FileLocation& target)> problemOf)
    : path_(std::move(displayPath)),
      file_(std::in_place, path, path_, problemOf),
      buffer_(kBufferSize) {}

ReportFile::ReportFile(StandardOutput, std::string displayPath)
    : path_(std::move(displayPath)),
      file_(std::in_place, StandardOutput{}, path_),
      buffer_(kBufferSize) {}

ReportFile::ReportFile(NoFile, std::string displayPath)
    : path_(std::move(displayPath)), buffer_(kBufferSize) {}

ReportFile::~ReportFile() {
  // After Close() or a failed write nothing is buffered.
  if (used_ == 0 || !file_ || file_->replaces()) return;
  try {
    Flush();
  } catch (...) {
    // The run is failing already; its own error is the one to tell.
  }
}

void ReportFile::WriteSlow(std::string_view bytes) {
  Flush();
  if (bytes.size() < kBufferSize) {
    std::memcpy(buffer_.get(), bytes.data(), bytes.size());
    used_ = bytes.size();
    return;
  }
  // A long name goes straight out.
  if (file_) file_->Write(bytes.data(), bytes.size());
}

void ReportFile::Flush() {
  const size_t used = used_;
  used_ = 0;
  if (file_) file_->Write(buffer_.get(), used);
}

void ReportFile::Close() {
  Flush();
  if (file_) file_->Close();
}

}  // namespace strings

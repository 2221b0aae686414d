// The report file "strings.txt" and the format of its lines.
#ifndef STRINGS_REPORT_REPORT_FILE_H_
#define STRINGS_REPORT_REPORT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "report/platform.h"
#include "report/thread_buffer.h"

namespace strings {

inline constexpr std::string_view kReportFileName = "strings.txt";
inline constexpr std::string_view kLineEnd = "\r\n";
inline constexpr std::string_view kHeadingMark = "***";
inline constexpr std::string_view kErrorLine = "there was an error!";
// Longest text AppendReportNumber writes.
inline constexpr size_t kMaxReportNumberSize = 13;

// Writes value as the report writes numbers: a sign position (' ' for zero
// and positive values, '-' for negative ones), the decimal digits without
// leading zeros, then one space. Returns the number of bytes written.
// REQUIRES: out has room for kMaxReportNumberSize bytes.
size_t FormatReportNumber(int32_t value, char* out);

// Tag for a ReportFile that goes nowhere: a run that checks and writes nothing.
struct NoFile {};

// A report file being written, through a buffer of its own: whole or
// absent where it replaces a file (OutputFile).
class ReportFile {
 public:
  // Deletes fileName in folder if it exists and writes it anew, under a
  // temporary name until Close() (listedAbsent: see OutputFile).
  // Throws ReportNotCreated naming displayPath and the system's reason.
  // REQUIRES: folder outlives the object.
  ReportFile(const Directory& folder, std::string_view fileName, std::string displayPath,
             bool listedAbsent = false);
  // The file at path that the user chose; problemOf as for OutputFile's.
  ReportFile(const std::string& path, std::string displayPath,
             FunctionRef<std::string(const FileLocation& target)> problemOf);
  ReportFile(StandardOutput, std::string displayPath);
  // Takes every byte and keeps none; creates, deletes and writes nothing.
  ReportFile(NoFile, std::string displayPath);
  // Without Close(), as when a run stops or fails: a report written under
  // a temporary name is removed, and nothing is put in place (unless a
  // write failed). One written directly gets what is buffered, as far as
  // it can, so that the lines written so far stay.
  ~ReportFile();
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  // Throw ReportError when the file cannot be written.
  void Write(std::string_view bytes) {
    if (bytes.size() <= kBufferSize - used_) {
      std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
      used_ += bytes.size();
    } else {
      WriteSlow(bytes);
    }
  }
  void EndLine() { Write(kLineEnd); }
  void WriteLine(std::string_view line) {
    Write(line);
    EndLine();
  }
  void WriteNumber(int32_t value) {
    char text[kMaxReportNumberSize];
    Write(std::string_view(text, FormatReportNumber(value, text)));
  }

  // Writes out what is buffered, closes the file and puts it in place.
  // Throws ReportError when that fails.
  void Close();

  const std::string& path() const { return path_; }

 private:
  static constexpr size_t kBufferSize = size_t{1} << 16;

  void WriteSlow(std::string_view bytes);
  void Flush();

  std::string path_;
  std::optional<OutputFile> file_;  // none for NoFile
  ThreadBuffer buffer_;
  size_t used_ = 0;
};

}  // namespace strings

#endif  // STRINGS_REPORT_REPORT_FILE_H_

/*
 * Wraps a folder's own name into a suggested report file name.
 */
#include "ui/shared/report_name.h"

#include "report/report_file.h"

namespace strings {

std::string SuggestedReportName(std::string_view folderName) {
  std::string name = "strings-";
  name += folderName;
  name += ".txt";
  // 243 name bytes plus 12 fit in 255; 244 fall back to kReportFileName.
  if (folderName.empty() || name.size() > kMaxSuggestedNameBytes) {
    return std::string(kReportFileName);
  }
  return name;
}

}  // namespace strings

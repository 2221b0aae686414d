// Test helper: starting a program under wine.
#ifndef STRINGS_REPORT_TEST_PROCESS_WIN32_H_
#define STRINGS_REPORT_TEST_PROCESS_WIN32_H_

#include <windows.h>

namespace strings::testing {

// CreateProcessW, tried again a few times: under wine a start now and then
// fails with ERROR_INTERNAL_ERROR while the wine server is busy with other
// tests' processes. A failure that lasts is returned as CreateProcessW's.
inline BOOL StartProcess(const wchar_t* application, wchar_t* commandLine, BOOL inheritHandles,
                         DWORD flags, const wchar_t* currentDirectory, STARTUPINFOW* startup,
                         PROCESS_INFORMATION* process) {
  constexpr int kAttempts = 5;
  for (int attempt = 1;; ++attempt) {
    if (::CreateProcessW(application, commandLine, nullptr, nullptr, inheritHandles, flags, nullptr,
                         currentDirectory, startup, process)) {
      return TRUE;
    }
    if (attempt == kAttempts) return FALSE;
    const DWORD error = ::GetLastError();
    ::Sleep(100 * attempt);
    ::SetLastError(error);
  }
}

}  // namespace strings::testing

#endif  // STRINGS_REPORT_TEST_PROCESS_WIN32_H_

#include "cli/interrupt.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

namespace strings {

namespace {

StopRequest stopRequest;
// The first interrupt taken, 0 for none: its signal number on POSIX
// systems, its console event plus one on Windows.
std::atomic<int> takenInterrupt = 0;
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler sets it");

// Async-signal-safe: lock-free atomics only.
void Take(int interrupt) noexcept {
  int none = 0;
  takenInterrupt.compare_exchange_strong(none, interrupt, std::memory_order_relaxed);
  stopRequest.Request();
}

#ifdef _WIN32

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  Take(static_cast<int>(event) + 1);
  // The run stops and cleans up on its own threads; then EndProcess ends
  // the process. Returning would let Windows end it at once.
  ::Sleep(INFINITE);
  return TRUE;
}

#else

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void OnSignal(int signal) { Take(signal); }

#endif

}  // namespace

Interrupts::Interrupts() {
#ifdef _WIN32
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
  for (const int signal : kSignals) {
    struct sigaction before {};
    if (::sigaction(signal, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    // Calls that the signal breaks into go on.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
#endif
}

Interrupts::~Interrupts() {
#ifdef _WIN32
  ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
#else
  for (const int signal : kSignals) {
    struct sigaction now {};
    if (::sigaction(signal, nullptr, &now) != 0 || now.sa_handler != OnSignal) continue;
    now.sa_handler = SIG_DFL;
    ::sigaction(signal, &now, nullptr);
  }
#endif
}

const StopRequest& Interrupts::stop() const { return stopRequest; }

bool Interrupts::taken() const { return takenInterrupt.load(std::memory_order_relaxed) != 0; }

void Interrupts::EndProcess() const {
  std::fflush(nullptr);
#ifdef _WIN32
  ::ExitProcess(STATUS_CONTROL_C_EXIT);
#else
  const int signal = takenInterrupt.load(std::memory_order_relaxed);
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  ::sigaction(signal, &byDefault, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  // Ends the process unless something else holds the signal back.
  ::_exit(128 + signal);
#endif
}

}  // namespace strings

#include "host/windows_signals.h"

#include <windows.h>

#include <algorithm>
#include <deque>

namespace jex::windows {

namespace {

// Everything the handler reads. The lock is made before the handler is installed; the handler
// never gives it back, since the process ends inside it.
struct HandlerState {
  CRITICAL_SECTION lock;
  // A run registers a whole plan's new files and gives them back mostly in the order made, so a
  // deque lets each go at once, where a vector moved all the rest each time.
  std::deque<std::wstring> temporaries;
  HANDLE input = INVALID_HANDLE_VALUE;
  DWORD input_mode = 0;
  HANDLE output = INVALID_HANDLE_VALUE;
  DWORD output_mode = 0;
  bool console_known = false;
  volatile LONG command_running = 0;
};

HandlerState& state() {
  // Never deleted, so the handler's thread can still use it while static objects are destroyed at
  // exit.
  static HandlerState* made = [] {
    auto* s = new HandlerState;
    InitializeCriticalSection(&s->lock);
    return s;
  }();
  return *made;
}

void restore_console(HandlerState& s) {
  if (!s.console_known) return;
  if (s.input != INVALID_HANDLE_VALUE) SetConsoleMode(s.input, s.input_mode);
  if (s.output != INVALID_HANDLE_VALUE) SetConsoleMode(s.output, s.output_mode);
}

BOOL WINAPI end_run(DWORD event) {
  HandlerState& s = state();
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      // Exchanging 0 for 0 changes nothing and serves as an atomic read. TRUE reports the event as
      // handled, which keeps the default handler from ending the process.
      if (InterlockedCompareExchange(&s.command_running, 0, 0) != 0) return TRUE;
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  // Waits out a change in progress; afterwards the run's thread blocks at its next InterruptLock
  // and can register nothing behind the deletions.
  EnterCriticalSection(&s.lock);
  // Every temporary was opened for sharing deletion: its name goes now, and the file when the
  // process's handle closes with it.
  for (const std::wstring& path : s.temporaries) DeleteFileW(path.c_str());
  restore_console(s);
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace

void install_console_handler() {
  static const bool installed = [] {
    state();
    return SetConsoleCtrlHandler(end_run, TRUE) != 0;
  }();
  (void)installed;
}

void remember_console(void* input, unsigned long input_mode, void* output,
                      unsigned long output_mode) {
  HandlerState& s = state();
  // Keeps the handler from pairing a new handle with an old mode.
  InterruptLock lock;
  s.input = input;
  s.input_mode = input_mode;
  s.output = output;
  s.output_mode = output_mode;
  s.console_known = true;
}

void give_back_console() {
  InterruptLock lock;
  restore_console(state());
}

void set_command_running(bool running) {
  InterlockedExchange(&state().command_running, running ? 1 : 0);
}

InterruptLock::InterruptLock() { EnterCriticalSection(&state().lock); }
InterruptLock::~InterruptLock() { LeaveCriticalSection(&state().lock); }

void register_temporary(const std::wstring& path) { state().temporaries.push_back(path); }

void release_temporary(const std::wstring& path) {
  std::deque<std::wstring>& list = state().temporaries;
  const auto found = std::find(list.begin(), list.end(), path);
  if (found != list.end()) list.erase(found);
}

void delete_temporaries() {
  // A critical section can be entered again by the thread holding it, so a caller may already have
  // an InterruptLock.
  InterruptLock lock;
  for (const std::wstring& path : state().temporaries) DeleteFileW(path.c_str());
  state().temporaries.clear();
}

}  // namespace jex::windows

/*
 * Starts a file through the command interpreter and waits for it to end. An empty command line
 * stands for a refused path, which run_interpreter returns as EPERM before it starts anything.
 */
#include "host/windows_command.h"

#include <windows.h>

#include <cerrno>
#include <vector>

#include "host/windows_error.h"
#include "host/windows_signals.h"

namespace jex::windows {

std::wstring interpreter_command_line(const std::wstring& interpreter, const std::wstring& path) {
  if (path.empty() || path.find_first_of(L"%\"") != std::wstring::npos ||
      interpreter.find(L'"') != std::wstring::npos) {
    return std::wstring();
  }
  // For C:\A B.BAT the part after /c is ""C:\A B.BAT"", and /s takes off the outer pair of quotes
  // only.
  return L"\"" + interpreter + L"\" /d /v:off /s /c \"\"" + path + L"\"\"";
}

int run_interpreter(const std::wstring& interpreter, const std::wstring& path,
                    const std::wstring& directory) {
  const std::wstring line = interpreter_command_line(interpreter, path);
  if (line.empty()) return EPERM;
  // CreateProcessW may write into its command line, so it gets a copy of its own with the ending
  // zero.
  std::vector<wchar_t> writable(line.begin(), line.end());
  writable.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // While the command runs, Ctrl-C is its own: the installer waits for it to end.
  set_command_running(true);
  const BOOL started = CreateProcessW(interpreter.c_str(), writable.data(), nullptr, nullptr, TRUE,
                                      0, nullptr, directory.c_str(), &startup, &process);
  if (!started) {
    // The error is read first, since a later call could replace it.
    const int error = host_error(GetLastError());
    set_command_running(false);
    return error;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  set_command_running(false);
  return 0;
}

}  // namespace jex::windows

/*
 * Turns DOS paths as typed into full system paths, using a current directory remembered for each
 * drive. The Drives constructor fills that record from the process's directory and the system's
 * per-drive variables; after that, select and enter change the record alone. resolve puts the
 * right drive and directory in front of the typed text, lets GetFullPathNameW settle the dots, and
 * then refuses device paths. Directories are kept without their root and outer backslashes, which
 * current_path puts back. keeps_names is a separate check that resolve does not make, so a caller
 * that needs it must ask first.
 */
#include "host/windows_paths.h"

#include <windows.h>

#include <cerrno>
#include <vector>

#include "host/windows_error.h"
#include "host/windows_text.h"

namespace jex::windows {

namespace {

int drive_of_letter(wchar_t letter) {
  if (letter >= L'a' && letter <= L'z') return letter - L'a';
  if (letter >= L'A' && letter <= L'Z') return letter - L'A';
  return -1;
}

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// "X:\DIR\SUB" as the directory below the root: "DIR\SUB".
std::wstring below_root(const std::wstring& full) {
  // "X:\" is three characters, so a root gives an empty string, which current_path relies on to
  // avoid a doubled backslash.
  std::wstring rest = full.size() > 3 ? full.substr(3) : std::wstring();
  while (!rest.empty() && is_separator(rest.back())) rest.pop_back();
  return rest;
}

std::wstring full_path_of(const std::wstring& path) {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    const DWORD size = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()),
                                        buffer.data(), nullptr);
    if (size == 0) return std::wstring();
    // On success the size leaves out the closing null and is below the buffer's; when the buffer
    // is too small it is the size needed, and the loop tries again.
    if (size < buffer.size()) return std::wstring(buffer.data(), size);
    buffer.resize(size + 1);
  }
}

}  // namespace

bool keeps_names(const std::string& path) {
  size_t start = 0;
  // With <= a path ending in a separator gets one last, empty name, which passes; end + 1 then
  // goes beyond the size and ends the loop.
  while (start <= path.size()) {
    size_t end = path.find_first_of("\\/", start);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(start, end - start);
    if (!name.empty() && name != "." && name != ".." &&
        (name.back() == ' ' || name.back() == '.')) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

Drives::Drives() {
  const std::wstring here = full_path_of(L".");
  if (here.size() >= 2 && here[1] == L':' && drive_of_letter(here[0]) >= 0) {
    current_ = drive_of_letter(here[0]);
    directories_[current_] = below_root(here);
  }
  // The system keeps the other drives' current directories as the variables "=X:".
  for (int drive = 0; drive < 26; ++drive) {
    // The current drive already has its directory from the process itself, which a variable must
    // not replace.
    if (drive == current_) continue;
    const wchar_t name[] = {L'=', static_cast<wchar_t>(L'A' + drive), L':', L'\0'};
    wchar_t value[MAX_PATH + 1];
    const DWORD size = GetEnvironmentVariableW(name, value, MAX_PATH + 1);
    // A size above MAX_PATH means the value did not fit and the buffer is not usable; that drive
    // then starts at its root.
    if (size > 3 && size <= MAX_PATH) directories_[drive] = below_root(std::wstring(value, size));
  }
}

bool Drives::present(int drive) const {
  return drive >= 0 && drive < 26 && (GetLogicalDrives() & (1u << drive)) != 0;
}

void Drives::select(int drive) {
  if (present(drive)) current_ = drive;
}

int Drives::drive_count() const {
  const DWORD drives = GetLogicalDrives();
  int count = 3;
  for (int drive = 0; drive < 26; ++drive) {
    // The highest letter counts, not the number of drives: with A, C and E the result is 5.
    if ((drives & (1u << drive)) != 0 && drive + 1 > count) count = drive + 1;
  }
  return count;
}

bool Drives::enter(const std::wstring& full) {
  if (full.size() < 3 || full[1] != L':' || drive_of_letter(full[0]) < 0) return false;
  directories_[drive_of_letter(full[0])] = below_root(full);
  return true;
}

// drive indexes the array directly, so it must be 0 to 25 and never the -1 that resolve gives for
// a network path.
std::wstring Drives::current_path(int drive) const {
  std::wstring path{static_cast<wchar_t>(L'A' + drive), L':', L'\\'};
  if (!directories_[drive].empty()) path += directories_[drive] + L"\\";
  return path;
}

int Drives::resolve(const std::string& path, std::wstring& full, int& drive) const {
  const std::wstring text = wide_from_cp437(path);
  if (text.empty()) return ENOENT;
  std::wstring joined;
  drive = current_;
  if (text.size() >= 2 && text[1] == L':' && drive_of_letter(text[0]) >= 0) {
    drive = drive_of_letter(text[0]);
    const std::wstring rest = text.substr(2);
    // With C: in WORK, "C:\X" stays as it is, while "C:X" becomes "C:\WORK\X".
    joined = !rest.empty() && is_separator(rest[0]) ? text.substr(0, 2) + rest
                                                     : current_path(drive) + rest;
  } else if (text.size() >= 2 && is_separator(text[0]) && is_separator(text[1])) {
    // \\server\share\...: a network path; the system's own forms are not paths to install to.
    if (text.size() >= 3 && (text[2] == L'.' || text[2] == L'?')) return ENOENT;
    drive = -1;
    joined = text;
  } else if (is_separator(text[0])) {
    joined = std::wstring{static_cast<wchar_t>(L'A' + drive), L':'} + text;
  } else {
    joined = current_path(drive) + text;
  }
  full = full_path_of(joined);
  if (full.empty()) return host_error(GetLastError());
  // A device name anywhere in a directory makes the whole path the device's.
  if (full.rfind(L"\\\\.\\", 0) == 0 || full.rfind(L"\\\\?\\", 0) == 0) return ENOENT;
  return 0;
}

}  // namespace jex::windows

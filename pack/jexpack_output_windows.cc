// The packer's files on Windows: sources read through the handle that was opened, new key
// files, the password read from the console without echo, and the archive's temporary file, its
// replacement of the target; the installer's console handler (host/windows_signals.h) deletes
// the temporary file when Ctrl-C, Ctrl-Break or closing the console ends the packer.
//
// The packer's strings are UTF-8 (jexpack_main.cc takes the command line so), and the paths here
// go to the system's wide calls.

#include <windows.h>

#include "pack/jexpack_output.h"
// After windows.h, which it builds on.
#include <shellapi.h>

#include <filesystem>
#include <iostream>
#include <random>

#include "host/windows_error.h"
#include "host/windows_signals.h"
#include "host/windows_text.h"
#include "pack/jexpack_build.h"
#include "pack/jexpack_text.h"

namespace jex {

namespace {

using windows::wide_from_utf8;

// In the words the POSIX packer uses where the C library has them (host/windows_error.h).
std::string last_error_text() {
  return windows::host_error_text(windows::host_error(GetLastError()));
}

// A name no file is likely to have: the pattern's last six X's replaced, as mkstemp does it.
std::string fill_pattern(std::string pattern, std::mt19937_64& random) {
  static const char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (size_t i = pattern.size() - 6; i < pattern.size(); ++i) {
    pattern[i] = LETTERS[random() % (sizeof LETTERS - 1)];
  }
  return pattern;
}

}  // namespace

SourceFile::SourceFile(const std::string& path) : path_(path) {
  HANDLE file =
      CreateFileW(wide_from_utf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw PackError(path + ": " + last_error_text());
  BY_HANDLE_FILE_INFORMATION info{};
  std::string problem;
  if (!GetFileInformationByHandle(file, &info)) {
    problem = last_error_text();
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    problem = "is a directory, not a file";
  } else if (GetFileType(file) != FILE_TYPE_DISK) {
    problem = "not a regular file";
  }
  const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (problem.empty() && size > MAX_ENTRY_SIZE) {
    problem =
        std::to_string(size) + " bytes; an entry must be smaller than 2 GiB (2147483648 bytes)";
  }
  if (!problem.empty()) {
    CloseHandle(file);
    throw PackError(path + ": " + problem);
  }
  handle_ = file;
  size_ = size;
  // FILETIME counts 100 ns steps from 1601; the packer's times are POSIX seconds.
  const uint64_t ticks = (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                         info.ftLastWriteTime.dwLowDateTime;
  mtime_ = static_cast<time_t>(static_cast<int64_t>(ticks / 10000000) - 11644473600LL);
}

SourceFile::~SourceFile() { CloseHandle(handle_); }

void SourceFile::read(uint8_t* to, size_t count) {
  while (count > 0) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(count, 1 << 30));
    if (!ReadFile(handle_, to, want, &got, nullptr))
      throw PackError(path_ + ": " + last_error_text());
    if (got == 0) throw PackError(path_ + ": the file shrank while it was read");
    to += got;
    count -= got;
  }
}

void SourceFile::rewind() {
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN)) {
    throw PackError(path_ + ": " + last_error_text());
  }
}

std::vector<std::string> command_line_utf8() {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(windows::utf8_from_wide(wide[i]));
  LocalFree(wide);
  return arguments;
}

void write_new_file(const std::string& path, const std::string& text, unsigned /*mode*/) {
  const std::wstring name = wide_from_utf8(path);
  HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw PackError(path + ": " + last_error_text());
  DWORD put = 0;
  const bool written =
      WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) &&
      put == text.size() && FlushFileBuffers(file);
  const std::string why = written ? std::string() : last_error_text();
  if (!CloseHandle(file) || !written) {
    DeleteFileW(name.c_str());
    throw PackError(path + ": " + (written ? last_error_text() : why));
  }
}

std::string read_password(const std::string& prompt) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  std::string password;
  if (!GetConsoleMode(input, &mode)) {
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
  }
  std::fprintf(stderr, "%s", prompt.c_str());
  std::fflush(stderr);
  // The console's own line editing, without echo; the characters come as UTF-16, so that a
  // password means the same bytes (UTF-8) as on POSIX whatever the console's code page.
  SetConsoleMode(input, (mode | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  std::wstring line;
  wchar_t buffer[256];
  DWORD got = 0;
  while (ReadConsoleW(input, buffer, 256, &got, nullptr) && got > 0) {
    line.append(buffer, got);
    if (line.back() == L'\n') break;
  }
  SetConsoleMode(input, mode);
  while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r')) line.pop_back();
  if (!line.empty()) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()),
                                         nullptr, 0, nullptr, nullptr);
    password.resize(static_cast<size_t>(size > 0 ? size : 0));
    WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), password.data(),
                        size, nullptr, nullptr);
  }
  std::fputc('\n', stderr);
  return password;
}

AtomicFile::AtomicFile(const std::string& path) : path_(path) {
  const std::filesystem::path target = std::filesystem::u8path(path);
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  const std::u8string dir_text = dir.u8string();
  const std::u8string file_text = target.filename().u8string();
  const std::string pattern = std::string(dir_text.begin(), dir_text.end()) + "\\." +
                              std::string(file_text.begin(), file_text.end()) + ".XXXXXX";
  std::mt19937_64 random(GetTickCount64() ^ GetCurrentProcessId());

  windows::install_console_handler();
  windows::InterruptLock lock;
  for (int attempt = 0;; ++attempt) {
    const std::string name = fill_pattern(pattern, random);
    const std::wstring wide_name = wide_from_utf8(name);
    // Created exclusively; shared for deletion, so that the console handler can delete it while
    // it is open. Read back for a signature of the whole file (read_at).
    HANDLE file = CreateFileW(wide_name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      handle_ = file;
      temp_path_ = name;
      windows::register_temporary(wide_name);
      break;
    }
    if (GetLastError() != ERROR_FILE_EXISTS || attempt == 100) {
      const std::u8string shown = dir.u8string();
      throw PackError("cannot create a file in " + std::string(shown.begin(), shown.end()) +
                      " for " + path + ": " + last_error_text());
    }
  }
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  if (temp_path_.empty()) return;
  windows::InterruptLock lock;
  if (handle_ != nullptr) CloseHandle(handle_);
  handle_ = nullptr;
  const std::wstring name = wide_from_utf8(temp_path_);
  DeleteFileW(name.c_str());
  windows::release_temporary(name);
  temp_path_.clear();
}

void AtomicFile::write_at(uint64_t offset, const uint8_t* data, size_t size) {
  while (size > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    const DWORD part = static_cast<DWORD>(std::min<size_t>(size, 1 << 30));
    if (!WriteFile(handle_, data, part, &written, &at) || written == 0) {
      throw PackError("cannot write " + path_ + ": " + last_error_text());
    }
    data += written;
    size -= written;
    offset += written;
  }
}

size_t AtomicFile::read_at(uint64_t offset, uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset + done);
    at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
    DWORD got = 0;
    const DWORD part = static_cast<DWORD>(std::min<size_t>(size - done, 1 << 30));
    if (!ReadFile(handle_, data + done, part, &got, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      throw PackError("cannot read " + temp_path_ + ": " + last_error_text());
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

std::string program_directory() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) return std::string();
    if (length < name.size()) {
      name.resize(length);
      break;
    }
    name.resize(name.size() * 2);
  }
  const std::u8string text = std::filesystem::path(name).parent_path().u8string();
  return std::string(text.begin(), text.end());
}

void AtomicFile::commit(bool /*program*/) {
  if (!FlushFileBuffers(handle_)) {
    throw PackError("cannot write " + path_ + ": " + last_error_text());
  }
  windows::InterruptLock lock;
  const BOOL closed = CloseHandle(handle_);
  handle_ = nullptr;
  if (!closed) throw PackError("cannot write " + path_ + ": " + last_error_text());
  if (!MoveFileExW(wide_from_utf8(temp_path_).c_str(), wide_from_utf8(path_).c_str(),
                   MOVEFILE_REPLACE_EXISTING)) {
    throw PackError("cannot put the archive in place as " + path_ + ": " + last_error_text());
  }
  windows::release_temporary(wide_from_utf8(temp_path_));
  temp_path_.clear();
}

}  // namespace jex

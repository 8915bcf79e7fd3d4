#include "host/windows_file.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "host/windows_error.h"

namespace jex::windows {

namespace {

// FILETIME counts 100 ns steps from 1601; time_t counts seconds from 1970.
constexpr int64_t FILETIME_1970 = 116444736000000000LL;

time_t time_from_filetime(const FILETIME& time) {
  const uint64_t high = static_cast<uint64_t>(time.dwHighDateTime) << 32;
  const int64_t ticks = static_cast<int64_t>(high | time.dwLowDateTime);
  return static_cast<time_t>((ticks - FILETIME_1970) / 10000000);
}

FILETIME filetime_from_time(time_t time) {
  const uint64_t ticks =
      static_cast<uint64_t>(static_cast<int64_t>(time) * 10000000 + FILETIME_1970);
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

OpenedFile failed(int error) {
  OpenedFile opened;
  opened.error = error;
  return opened;
}

// Why the file at the path could not be opened: the system refuses to open a directory as a
// file with "access denied", where POSIX says what it is.
OpenedFile failed_open(const std::wstring& path) {
  const DWORD error = GetLastError();
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return failed(EISDIR);
  }
  return failed(host_error(error));
}

// Checks what was opened: a file on a disk, and for writing neither a reparse point nor a
// read-only file. Closes the handle when it refuses.
OpenedFile checked(HANDLE handle, bool writing, bool created) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) {
    const int error = host_error(GetLastError());
    CloseHandle(handle);
    return failed(error);
  }
  int error = 0;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    error = EISDIR;
  } else if (GetFileType(handle) != FILE_TYPE_DISK) {
    error = EACCES;  // a device or a pipe: nothing the installer reads or writes
  } else if (writing && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    error = EACCES;  // written through, it would write wherever it leads
  } else if (writing && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
    error = EACCES;
  }
  if (error != 0) {
    CloseHandle(handle);
    return failed(error);
  }
  OpenedFile opened;
  opened.handle = handle;
  opened.created = created;
  opened.identity.volume = info.dwVolumeSerialNumber;
  opened.identity.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return opened;
}

}  // namespace

OpenedFile open_file_at(const std::wstring& path, OpenMode mode) {
  // Others may read a file being written, and the console handler may delete it while it is
  // open (windows_signals.h).
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE;
  const wchar_t* name = path.c_str();
  if (mode == OpenMode::READ) {
    HANDLE handle = CreateFileW(name, GENERIC_READ, share | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return failed_open(path);
    return checked(handle, false, false);
  }
  if (mode == OpenMode::UPDATE) {
    // The test whether the file may be written follows a link, as reading does; nothing is
    // written through this handle.
    HANDLE handle = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, share | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return failed_open(path);
    return checked(handle, true, false);
  }
  const DWORD access = GENERIC_READ | GENERIC_WRITE;
  HANDLE handle = CreateFileW(name, access, share, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  if (handle != INVALID_HANDLE_VALUE) return checked(handle, true, true);
  const DWORD error = GetLastError();
  const bool there = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
  if (mode == OpenMode::EXCLUSIVE || !there) {
    return failed(host_error(error));
  }
  // There already: the name itself is opened, never what a reparse point there leads to.
  handle = CreateFileW(name, access, share, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return failed(host_error(GetLastError()));
  OpenedFile opened = checked(handle, true, false);
  if (opened.handle == nullptr) return opened;
  LARGE_INTEGER zero{};
  const bool placed = mode == OpenMode::WRITE
                          ? SetEndOfFile(opened.handle) != 0
                          : SetFilePointerEx(opened.handle, zero, nullptr, FILE_END) != 0;
  if (!placed) {
    const int failure = host_error(GetLastError());
    CloseHandle(opened.handle);
    return failed(failure);
  }
  return opened;
}

bool is_read_only(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) &&
         (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
}

WindowsFile::~WindowsFile() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

int WindowsFile::fail() {
  host_.set_last_error(host_error(GetLastError()));
  return -1;
}

long WindowsFile::read(uint8_t* data, size_t size) {
  DWORD got = 0;
  const DWORD part = static_cast<DWORD>(std::min<size_t>(size, 1 << 30));
  if (!ReadFile(handle_, data, part, &got, nullptr)) return fail();
  return static_cast<long>(got);
}

long WindowsFile::write(const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    DWORD put = 0;
    const DWORD part = static_cast<DWORD>(std::min<size_t>(size - done, 1 << 30));
    if (!WriteFile(handle_, data + done, part, &put, nullptr)) {
      if (done > 0) break;  // the bytes that went, as a full disk shows on POSIX
      return fail();
    }
    if (put == 0) break;
    done += put;
  }
  if (done < size) host_.set_last_error(ENOSPC);
  return static_cast<long>(done);
}

int WindowsFile::seek(uint32_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = offset;
  return SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN) ? 0 : fail();
}

int64_t WindowsFile::length() {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle_, &size)) return fail();
  return size.QuadPart;
}

int WindowsFile::get_time(FileStamp& stamp) {
  FILETIME written;
  if (!GetFileTime(handle_, nullptr, nullptr, &written)) return fail();
  stamp = stamp_from_time(time_from_filetime(written));
  return 0;
}

int WindowsFile::set_time(const FileStamp& stamp) {
  time_t time;
  if (!stamps_.to_time(stamp, time)) {
    host_.set_last_error(EINVAL);  // no real local time: the file stays, unstamped
    return -1;
  }
  const FILETIME written = filetime_from_time(time);
  return SetFileTime(handle_, nullptr, nullptr, &written) ? 0 : fail();
}

int WindowsFile::close() {
  HANDLE handle = handle_;
  handle_ = nullptr;
  if (handle != nullptr && !CloseHandle(handle)) return fail();
  return 0;
}

}  // namespace jex::windows

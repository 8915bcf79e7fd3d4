/*
 * Brings Windows error codes into one range of numbers with the C library's, and turns those
 * numbers into text. A code listed in ERROR_PAIRS becomes its errno value, and another is moved up
 * by WINDOWS_ERROR_BASE. host_error_text can then tell by one comparison whether strerror or the
 * system has the words, which needs the errno values in use to stay below the base.
 */
#include "host/windows_error.h"

#include <windows.h>

#include <cerrno>
#include <cstring>

namespace jex::windows {

namespace {

// Several codes share one errno value, so the way back to the Windows code is lost for the listed
// ones.
struct ErrorPair {
  DWORD code;
  int error;
};

// The codes that file and drive operations meet, and the C library's numbers for them.
const ErrorPair ERROR_PAIRS[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},     {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_INVALID_DRIVE, ENOENT},      {ERROR_BAD_NETPATH, ENOENT},
    {ERROR_BAD_PATHNAME, ENOENT},       {ERROR_INVALID_NAME, ENOENT},
    {ERROR_ACCESS_DENIED, EACCES},      {ERROR_SHARING_VIOLATION, EACCES},
    {ERROR_LOCK_VIOLATION, EACCES},     {ERROR_WRITE_PROTECT, EACCES},
    {ERROR_CURRENT_DIRECTORY, EACCES},  {ERROR_NETWORK_ACCESS_DENIED, EACCES},
    {ERROR_FILE_EXISTS, EEXIST},        {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_DISK_FULL, ENOSPC},          {ERROR_HANDLE_DISK_FULL, ENOSPC},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},  {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_INVALID_HANDLE, EBADF},      {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},   {ERROR_DIRECTORY, ENOTDIR},
    {ERROR_NOT_SAME_DEVICE, EXDEV},     {ERROR_BROKEN_PIPE, EPIPE},
    {ERROR_NEGATIVE_SEEK, EINVAL},      {ERROR_INVALID_PARAMETER, EINVAL},
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
};

}  // namespace

int host_error(uint32_t code) {
  for (const ErrorPair& pair : ERROR_PAIRS) {
    if (pair.code == code) return pair.error;
  }
  return WINDOWS_ERROR_BASE + static_cast<int>(code & 0xFFFF);
}

std::string host_error_text(int error) {
  if (error < WINDOWS_ERROR_BASE) return std::strerror(error);
  const DWORD code = static_cast<DWORD>(error - WINDOWS_ERROR_BASE);
  wchar_t* buffer = nullptr;
  // The system allocates the buffer and stores its address through the cast pointer, hence the
  // LocalFree below. Inserts are ignored because no arguments are passed for them.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0) {
    // The first call only measures. length leaves out the ending zero, so size is exactly the
    // bytes of the text.
    const int size = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr,
                                         0, nullptr, nullptr);
    text.resize(static_cast<size_t>(size > 0 ? size : 0));
    WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), text.data(), size, nullptr,
                        nullptr);
  }
  if (buffer != nullptr) LocalFree(buffer);
  // The system's texts end in a full stop and a line break; the host's messages add their own.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                           text.back() == '.')) {
    // A text ending in "found.\r\n" is left ending in "found".
    text.pop_back();
  }
  // A code the system has no text for is shown by its number, with the base taken off again.
  return text.empty() ? "Windows error " + std::to_string(code) : text;
}

}  // namespace jex::windows

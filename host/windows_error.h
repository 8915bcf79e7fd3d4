// Windows error codes as the host's last error. Where the C library has an error number that
// says the same (a missing file, a refused access, a full disk), that number is the last error,
// so that report_error shows the same words as on POSIX ("No such file or directory"); any
// other code is kept as WINDOWS_ERROR_BASE plus the code and shown in the system's words. The
// packer's Windows files share the table.

#pragma once

#include <cstdint>
#include <string>

namespace jex::windows {

constexpr int WINDOWS_ERROR_BASE = 0x10000;

// code: a GetLastError() value (DWORD).
int host_error(uint32_t code);
// The text report_error shows for a host error number.
std::string host_error_text(int error);

}  // namespace jex::windows

// Text at the Windows host's edges. The installer's strings are code page 437 bytes (archive
// names, what the user types at a DOS question); the system's calls take UTF-16. Names cross
// through the shared table (host/cp437.h), so a name is written, shown and found the same way
// as on POSIX.

#pragma once

#include <string>
#include <string_view>

namespace jex::windows {

std::wstring wide_from_utf8(std::string_view text);
std::string utf8_from_wide(std::wstring_view text);
// Code page 437 bytes as UTF-16; every byte has a character.
std::wstring wide_from_cp437(std::string_view bytes);
// UTF-16 as code page 437; false (bytes unspecified) for a character the code page lacks.
bool cp437_from_wide(std::wstring_view text, std::string& bytes);

}  // namespace jex::windows

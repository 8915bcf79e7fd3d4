/*
 * Converts between UTF-16, UTF-8 and code page 437, with UTF-8 as the step between the other two.
 */
#include "host/windows_text.h"

#include <windows.h>

#include "host/cp437.h"

namespace jex::windows {

std::wstring wide_from_utf8(std::string_view text) {
  // The system call treats a length of zero as an error, so empty text is answered here.
  if (text.empty()) return std::wstring();
  // Without a buffer the call only measures. The length is passed explicitly, so no terminator is
  // needed or counted; a failure gives 0 and so an empty string.
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) {
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  }
  return out;
}

std::string utf8_from_wide(std::wstring_view text) {
  if (text.empty()) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  }
  return out;
}

std::wstring wide_from_cp437(std::string_view bytes) {
  return wide_from_utf8(cp437_to_utf8(bytes));
}

bool cp437_from_wide(std::wstring_view text, std::string& bytes) {
  return utf8_to_cp437(utf8_from_wide(text), bytes);
}

}  // namespace jex::windows

// The console's printf subset: s, c, d, u and ld with a width, '-' (left alignment), '0' (zero
// fill) and "%%". A '%' that ends the format prints itself, so "%3d%" shows 42 as " 42%".
//
// "ld" and "lu" take 64-bit values (int64_t, uint64_t): sizes and free space pass 32 bits, and
// long has only 32 on Windows. Where long is int64_t (LP64) the compiler checks every format
// against printf's rules; the Windows build, where they differ, goes without that check.

#pragma once

#include <cstdarg>
#include <string>

#if defined(_WIN32)
#define JEX_PRINTF_FORMAT(format_index, first_index)
#else
#define JEX_PRINTF_FORMAT(format_index, first_index) \
  __attribute__((format(printf, format_index, first_index)))
#endif

namespace jex {

std::string format_text_v(const char* format, va_list args);
// The same, appended to out: the console reuses one string for all its text.
void append_text_v(std::string& out, const char* format, va_list args);
std::string format_text(const char* format, ...) JEX_PRINTF_FORMAT(1, 2);

}  // namespace jex

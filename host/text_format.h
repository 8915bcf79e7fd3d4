// The console's printf subset: s, c, d, u and ld with a width, '-' (left alignment), '0' (zero
// fill) and "%%". A '%' that ends the format prints itself, so "%3d%" shows 42 as " 42%".

#pragma once

#include <cstdarg>
#include <string>

namespace jex {

std::string format_text_v(const char* format, va_list args);
// The same, appended to out: the console reuses one string for all its text.
void append_text_v(std::string& out, const char* format, va_list args);
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace jex

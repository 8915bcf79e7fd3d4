// The console's printf subset, written out so that every host formats alike and a format that
// ends in '%' behaves the same everywhere.

#include "host/text_format.h"

#include <charconv>
#include <string_view>

namespace jex {

namespace {

// Appends body, padded to width: on the right when left is set, else on the left with blanks or,
// for zero, with zeros between the sign and the digits.
void pad_into(std::string& out, std::string_view body, int width, bool left, bool zero) {
  const size_t fill = width > static_cast<int>(body.size()) ? width - body.size() : 0;
  if (fill == 0) {
    out += body;
  } else if (left) {
    out += body;
    out.append(fill, ' ');
  } else if (zero) {
    const size_t sign = (!body.empty() && body[0] == '-') ? 1 : 0;
    out += body.substr(0, sign);
    out.append(fill, '0');
    out += body.substr(sign);
  } else {
    out.append(fill, ' ');
    out += body;
  }
}

template <typename Number>
std::string_view digits_of(Number value, char (&digits)[24]) {
  const std::to_chars_result result = std::to_chars(digits, digits + sizeof digits, value);
  return std::string_view(digits, static_cast<size_t>(result.ptr - digits));
}

}  // namespace

std::string format_text_v(const char* format, va_list args) {
  std::string out;
  append_text_v(out, format, args);
  return out;
}

void append_text_v(std::string& out, const char* format, va_list args) {
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      const char* plain = p;
      while (p[1] != '\0' && p[1] != '%') ++p;
      out.append(plain, static_cast<size_t>(p - plain) + 1);
      continue;
    }
    const char* conversion = p++;
    if (*p == '\0') {  // a trailing '%' prints itself
      out += '%';
      break;
    }
    if (*p == '%') {
      out += '%';
      continue;
    }
    bool left = false;
    bool zero = false;
    for (;; ++p) {
      if (*p == '-') {
        left = true;
      } else if (*p == '0') {
        zero = true;
      } else {
        break;
      }
    }
    int width = 0;
    while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
    bool is_long = false;
    if (*p == 'l') {
      is_long = true;
      ++p;
    }
    std::string_view body;
    char digits[24];
    char single = 0;
    switch (*p) {
      case 's': {
        const char* s = va_arg(args, const char*);
        body = s != nullptr ? s : "(null)";
        zero = false;
        break;
      }
      case 'c':
        single = static_cast<char>(va_arg(args, int));
        body = std::string_view(&single, 1);
        zero = false;
        break;
      case 'd':
        body = is_long ? digits_of(va_arg(args, int64_t), digits)
                       : digits_of(va_arg(args, int), digits);
        break;
      case 'u':
        body = is_long ? digits_of(va_arg(args, uint64_t), digits)
                       : digits_of(va_arg(args, unsigned), digits);
        break;
      default:
        // Not a conversion this console knows: show it as written.
        out.append(conversion, static_cast<size_t>(p - conversion) + (*p != '\0' ? 1 : 0));
        if (*p == '\0') return;
        continue;
    }
    pad_into(out, body, width, left, zero && !left);
  }
}

std::string format_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = format_text_v(format, args);
  va_end(args);
  return out;
}

}  // namespace jex

// The console's printf subset, written out so that every host formats alike and a format that
// ends in '%' behaves the same everywhere.

#include "host/text_format.h"

#include <cstdio>
#include <cstring>

namespace jex {

namespace {

void pad_into(std::string& out, const std::string& body, int width, bool left, bool zero) {
  const int fill = width - static_cast<int>(body.size());
  if (fill <= 0) {
    out += body;
  } else if (left) {
    out += body;
    out.append(static_cast<size_t>(fill), ' ');
  } else if (zero) {
    // Zero fill goes between the sign and the digits.
    size_t sign = (!body.empty() && body[0] == '-') ? 1 : 0;
    out += body.substr(0, sign);
    out.append(static_cast<size_t>(fill), '0');
    out += body.substr(sign);
  } else {
    out.append(static_cast<size_t>(fill), ' ');
    out += body;
  }
}

}  // namespace

std::string format_text_v(const char* format, va_list args) {
  std::string out;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    const char* spec = p++;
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
    std::string body;
    char digits[32];
    switch (*p) {
      case 's': {
        const char* s = va_arg(args, const char*);
        body = s != nullptr ? s : "(null)";
        zero = false;
        break;
      }
      case 'c':
        body = std::string(1, static_cast<char>(va_arg(args, int)));
        zero = false;
        break;
      case 'd':
        if (is_long) {
          std::snprintf(digits, sizeof digits, "%ld", va_arg(args, long));
        } else {
          std::snprintf(digits, sizeof digits, "%d", va_arg(args, int));
        }
        body = digits;
        break;
      case 'u':
        if (is_long) {
          std::snprintf(digits, sizeof digits, "%lu", va_arg(args, unsigned long));
        } else {
          std::snprintf(digits, sizeof digits, "%u", va_arg(args, unsigned));
        }
        body = digits;
        break;
      default:
        // Not a conversion this console knows: show it as written.
        out.append(spec, static_cast<size_t>(p - spec) + (*p != '\0' ? 1 : 0));
        if (*p == '\0') return out;
        continue;
    }
    pad_into(out, body, width, left, zero && !left);
  }
  return out;
}

std::string format_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = format_text_v(format, args);
  va_end(args);
  return out;
}

}  // namespace jex

/*
 * Turns a setting's text into an adapter code: names are tried first, then a decimal number within
 * range, and whatever is left falls back to VGA.
 */
#include "host/display.h"

#include <cstdlib>

#include "host/host.h"

namespace jex {

namespace {

// Equal but for the case of the letters a to z.
bool same_word(const char* a, const char* b) {
  // Only a is lowered, so b must already be lower case.
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    const char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
    if (x != *b) return false;
  }
  return *a == *b;
}

}  // namespace

int parse_display(const char* value) {
  if (value == nullptr) return ADAPTER_VGA;
  struct Named {
    const char* name;
    int code;
  };
  static const Named NAMES[] = {
      {"none", ADAPTER_NONE}, {"cga", ADAPTER_CGA},   {"ega", ADAPTER_EGA},
      {"vga", ADAPTER_VGA},   {"xga", ADAPTER_8514},
  };
  for (const Named& named : NAMES) {
    if (same_word(value, named.name)) return named.code;
  }
  // Requiring a digit first refuses the signs and leading blanks that strtol would accept.
  if (*value >= '0' && *value <= '9') {
    char* end = nullptr;
    const long code = std::strtol(value, &end, 10);
    if (*end == '\0' && code >= ADAPTER_CGA && code <= ADAPTER_3270) return static_cast<int>(code);
  }
  return ADAPTER_VGA;
}

}  // namespace jex

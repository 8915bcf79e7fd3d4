// A typed line from a pipe or a file, as every host reads it: the bytes up to a newline, with
// carriage returns dropped; the end of the input, or Ctrl-Z (byte 26), ends it as well.

#pragma once

#include <string>

namespace jex {

// next_byte() gives the next byte of input, 0 to 255, or a negative value at its end. False,
// with line untouched, when the input ended before the first byte; ended is set when the input
// ended (or a Ctrl-Z came), so that nothing more is read from it.
template <typename NextByte>
bool read_piped_line(NextByte next_byte, std::string& line, bool& ended) {
  std::string text;
  bool any = false;
  for (;;) {
    const int byte = next_byte();
    if (byte < 0 || byte == 0x1A) {
      ended = true;
      break;
    }
    any = true;
    if (byte == '\n') break;
    if (byte != '\r') text += static_cast<char>(byte);
  }
  if (!any) return false;
  line = text;
  return true;
}

}  // namespace jex

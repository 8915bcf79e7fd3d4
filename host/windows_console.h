// Console output on the Windows host. On the console, code page 437 text is shown as the
// characters the DOS screen shows for it, through the wide console calls (whatever the
// console's code page), at once; cursor moves and the cleared screen use the console's own
// positioning. Output to a file or pipe is the byte stream the POSIX host writes there: the
// bytes as they are, in blocks of 512, written out before every question.

#pragma once

#include <cstddef>
#include <string_view>

namespace jex::windows {

class Console {
 public:
  Console();

  // Writes console text (code page 437); false when the write failed.
  bool write(const char* text, size_t size);
  void flush();
  // Error texts (ASCII, or the system's words in UTF-8) on standard error.
  void write_error(const char* text, size_t size);
  // Moves relative to the cursor model's row, from_row: the screen may have scrolled since its
  // row 1 was at the top. Ignored off the console.
  void place_cursor(int column, int row, int from_row);
  void blank_screen();

  bool output_is_console() const { return output_console_; }
  void* output_handle() const { return output_; }
  unsigned long output_mode() const { return output_mode_; }

 private:
  void* output_;  // HANDLEs
  void* error_;
  bool output_console_ = false;
  bool error_console_ = false;
  unsigned long output_mode_ = 0;
  static constexpr size_t BLOCK = 512;  // bytes written at a time when output is redirected
  char pending_[BLOCK];
  size_t pending_size_ = 0;
};

}  // namespace jex::windows

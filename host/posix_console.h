// Console output on the POSIX host: text in code page 437 goes out as UTF-8 on a UTF-8
// terminal, cursor moves as the terminal's control sequences, and redirected output in blocks.
// Nothing here blocks signals: a write to a pipe that nobody reads waits with every signal free
// to end the run.

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace jex::posix {

class Console {
 public:
  // Bytes written at a time when output is redirected. The counters alone make about 900 bytes
  // of console text per file installed, and a write to a file or /dev/null costs about as much
  // whatever its size, so the blocks are as large as the C library's own.
  static constexpr size_t BLOCK = 4096;

  Console();

  // Writes console text; false when the write failed.
  bool write(const char* text, size_t size);
  void flush();
  void write_error(const char* text, size_t size);
  // Writes what the user typed back to the terminal they typed it on.
  void echo(std::string_view text);
  // Relative moves from the cursor model's row (the screen may have scrolled since its row 1
  // was at the top); ignored off a terminal.
  void place_cursor(int column, int row, int from_row);
  void blank_screen();
  // Writes the line the cursor stands on again, from its start, as the terminal was sent it:
  // after a stop and continue, the question waiting there is shown again below the shell's
  // lines. Nothing off a terminal.
  void reshow_line();

  bool utf8() const { return utf8_; }
  bool output_is_terminal() const { return output_terminal_; }

 private:
  bool utf8_ = false;
  bool output_terminal_ = false;
  bool cursor_addressing_ = false;
  char pending_[BLOCK];
  size_t pending_size_ = 0;
  // What a terminal was sent since the last newline (the question and what was typed to it).
  void note_line(std::string_view sent);
  static constexpr size_t LINE_KEPT = 1024;  // bytes; a line longer than this is not shown again
  std::string line_;
  bool line_too_long_ = false;
};

// Writes all of it, going on after an interruption; false on a failed write.
bool write_all(int fd, const char* data, size_t size);

}  // namespace jex::posix

/*
 * Sends text to the console at once or, when output is redirected, gathers it in pending_. The
 * constructor decides this separately for output and errors, by whether GetConsoleMode accepts the
 * handle, and the other methods go by those flags. Gathered bytes leave only when a write finds no
 * room or flush is called, so the last ones need a flush before the program ends.
 */
#include "host/windows_console.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "host/windows_text.h"

namespace jex::windows {

namespace {

bool write_all(HANDLE handle, const char* data, size_t size) {
  while (size > 0) {
    DWORD put = 0;
    const DWORD part = static_cast<DWORD>(std::min<size_t>(size, 1 << 20));
    // A call may take only part of the bytes. One that takes none counts as a failure, or the loop
    // would not end.
    if (!WriteFile(handle, data, part, &put, nullptr) || put == 0) return false;
    data += put;
    size -= put;
  }
  return true;
}

bool write_console(HANDLE handle, const std::wstring& text) {
  size_t done = 0;
  while (done < text.size()) {
    DWORD put = 0;
    const DWORD part = static_cast<DWORD>(std::min<size_t>(text.size() - done, 8192));
    if (!WriteConsoleW(handle, text.data() + done, part, &put, nullptr) || put == 0) return false;
    done += put;
  }
  return true;
}

}  // namespace

Console::Console()
    : output_(GetStdHandle(STD_OUTPUT_HANDLE)), error_(GetStdHandle(STD_ERROR_HANDLE)) {
  DWORD mode = 0;
  output_console_ = GetConsoleMode(output_, &mode) != 0;
  output_mode_ = mode;
  error_console_ = GetConsoleMode(error_, &mode) != 0;
}

bool Console::write(const char* text, size_t size) {
  if (output_console_) return write_console(output_, wide_from_cp437(std::string_view(text, size)));
  // With 500 bytes pending, 12 more fill the block and wait, 20 more send out the 500 and are
  // kept, and 600 more go straight out after them, so the order holds.
  if (pending_size_ + size > BLOCK) {
    flush();
    if (size >= BLOCK) return write_all(output_, text, size);
  }
  std::copy(text, text + size, pending_ + pending_size_);
  pending_size_ += size;
  return true;
}

void Console::flush() {
  if (pending_size_ == 0) return;
  write_all(output_, pending_, pending_size_);
  pending_size_ = 0;
}

void Console::write_error(const char* text, size_t size) {
  if (error_console_) {
    write_console(error_, wide_from_utf8(std::string_view(text, size)));
  } else {
    write_all(error_, text, size);
  }
}

void Console::place_cursor(int column, int row, int from_row) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!output_console_ || !GetConsoleScreenBufferInfo(output_, &info)) return;
  const int y = info.dwCursorPosition.Y + (row - from_row);
  const int x = column - 1;
  if (x < 0 || x >= info.dwSize.X || y < 0 || y >= info.dwSize.Y) return;  // off the screen
  SetConsoleCursorPosition(output_, COORD{static_cast<SHORT>(x), static_cast<SHORT>(y)});
}

void Console::blank_screen() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!output_console_ || !GetConsoleScreenBufferInfo(output_, &info)) return;
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  DWORD done = 0;
  FillConsoleOutputCharacterW(output_, L' ', cells, COORD{0, 0}, &done);
  // Blanks alone would keep the colours of the old text, so the attributes are set too.
  FillConsoleOutputAttribute(output_, info.wAttributes, cells, COORD{0, 0}, &done);
  SetConsoleCursorPosition(output_, COORD{0, 0});
}

}  // namespace jex::windows

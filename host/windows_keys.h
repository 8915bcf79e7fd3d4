// Keys and the typed line on the Windows host. From the console, keys are the console's key
// events (ReadConsoleInputW), one per key press, never echoed but by the installer itself: a
// character is its code page 437 code, Esc is 27, and a key without a character (cursor and
// function keys) is 0 and its PC scan code, as DOS gives them. The console keeps processing
// Ctrl-C, which ends the run (windows_signals.h). From a pipe or a file, each byte is a key, as
// on POSIX.

#pragma once

#include <deque>
#include <string>

#include "host/windows_console.h"

namespace jex::windows {

class Keyboard {
 public:
  explicit Keyboard(Console& console);

  // As Host::read_key and Host::read_line; KEY_END once input has ended.
  int read_key();
  bool read_line(std::string& line);
  // The console input as found, and raw again (around a command run).
  void give_back_console();
  void take_console();
  bool console() const { return console_input_; }

 private:
  // A byte of piped input: 0 to 255, or -1 at its end.
  int read_byte();
  // The next key press from the console: a key code, with its scan code queued after a 0.
  int read_console_key();
  bool read_console_line(std::string& line);

  Console& console_;
  void* input_;  // HANDLE
  bool console_input_ = false;
  unsigned long found_mode_ = 0;
  std::deque<int> pending_;
  bool ended_ = false;
  char buffer_[4096];
  size_t buffer_pos_ = 0;
  size_t buffer_end_ = 0;
};

// The DOS scan code of a key without a character, from its virtual key code: 72 for Up, 59 for
// F1, ...; 0 for a key DOS has no code for, -1 for a key that is no key press of its own (Shift,
// Ctrl, Alt and the lock keys).
int scan_code_of(int virtual_key);

// The character of a key whose event carries none (wine sends Esc so, and so do some consoles):
// 27 for Esc, 13 for Return, 8 for Backspace, 9 for Tab; 0 for any other key.
int character_of(int virtual_key);

}  // namespace jex::windows

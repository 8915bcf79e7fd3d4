// Keys and the typed line on the POSIX host. On a terminal, standard input is put into raw mode
// when the host is made (a key pressed while the listing prints is never echoed but by the
// installer itself) and keys are read one at a time: a cursor or function key's escape
// sequence becomes 0 and its PC scan code, and a UTF-8 character its code page 437 code. From a
// pipe or a file, each byte is a key. Reads wait with every signal free to end the run.

#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "host/posix_console.h"

namespace jex::posix {

class Keyboard {
 public:
  explicit Keyboard(Console& console);

  // As Host::read_key and Host::read_line; KEY_END once input has ended.
  int read_key();
  bool read_line(std::string& line);
  // The terminal as found, and raw again (around a command run).
  void give_back_terminal();
  void take_terminal();
  bool terminal() const { return terminal_; }

 private:
  // A byte of standard input: 0 to 255, -1 at its end, -2 when timeout_ms passed first.
  int read_byte(int timeout_ms);
  int read_terminal_key(int first);
  bool read_terminal_line(std::string& line);

  Console& console_;
  bool terminal_ = false;
  std::deque<int> pending_;
  int pushed_back_ = -1;  // a byte read ahead from a terminal that starts the next key
  bool ended_ = false;
};

// The bytes that followed an Esc from a terminal: true once they form a whole key sequence (or
// something that can only be thrown away), false while more bytes belong to it.
bool escape_sequence_complete(std::string_view sequence);
// The PC scan code of a whole sequence (72 for Up, 59 for F1, ...), 0 when it is no key we know.
int translate_escape(std::string_view sequence);

}  // namespace jex::posix

#include "host/posix_keys.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/cp437.h"
#include "host/host.h"
#include "host/piped_line.h"
#include "host/posix_signals.h"

namespace jex::posix {

namespace {
constexpr int ESCAPE_WAIT_MS = 30;  // a key sequence's bytes arrive together, well within this
}  // namespace

Keyboard::Keyboard(Console& console) : console_(console) {
  if (::isatty(STDIN_FILENO) != 1) return;
  struct termios found;
  if (::tcgetattr(STDIN_FILENO, &found) != 0) return;  // not a terminal after all: a stream
  terminal_ = true;
  // Keys one at a time and unechoed; ISIG stays so Ctrl-C still interrupts. Return arrives as
  // 13 and Ctrl-S, Ctrl-Q and Ctrl-V as keys, as on DOS. Output processing is untouched, so
  // "\n" still starts a new line.
  struct termios raw = found;
  raw.c_lflag &= ~(ICANON | ECHO | IEXTEN);
  raw.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  remember_terminal(found, raw);
  set_terminal_mode(TERMINAL_RAW);
}

void Keyboard::give_back_terminal() { set_terminal_mode(TERMINAL_AS_FOUND); }

void Keyboard::take_terminal() {
  if (terminal_) set_terminal_mode(TERMINAL_RAW);
}

int Keyboard::read_byte(int timeout_ms) {
  // poll returns at a signal whatever SA_RESTART says, so a stop and continue (Ctrl-Z, fg) is
  // seen here, and the question that waits is shown again under what the shell printed.
  struct pollfd wait_for{STDIN_FILENO, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&wait_for, 1, timeout_ms);
    if (ready < 0 && errno == EINTR && take_continued()) console_.reshow_line();
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return -2;
  unsigned char byte;
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR) continue;
    return -1;
  }
}

int Keyboard::read_terminal_key(int first) {
  if (first == KEY_ESC) {
    std::string sequence;
    const int next = read_byte(ESCAPE_WAIT_MS);
    if (next == -1) ended_ = true;
    if (next < 0) return KEY_ESC;  // a lone Esc
    if (next == KEY_ESC) {
      pushed_back_ = next;  // Esc pressed twice: two keys
      return KEY_ESC;
    }
    sequence += static_cast<char>(next);
    while (!escape_sequence_complete(sequence)) {
      const int more = read_byte(ESCAPE_WAIT_MS);
      if (more == -1) ended_ = true;
      if (more < 0) break;  // cut short: thrown away all the same
      sequence += static_cast<char>(more);
    }
    pending_.push_back(translate_escape(sequence));
    return 0;
  }
  if (first < 0x80 || !console_.utf8()) return first;
  // A UTF-8 terminal sends a character as several bytes; it is one key, and code page 437
  // gives it its DOS code when it has one.
  const int length = utf8_sequence_length(static_cast<unsigned char>(first));
  std::string text(1, static_cast<char>(first));
  for (int i = 1; i < length; ++i) {
    const int more = read_byte(ESCAPE_WAIT_MS);
    if (more == -1) ended_ = true;
    if (more < 0) break;
    text += static_cast<char>(more);
  }
  std::string bytes;
  if (utf8_to_cp437(text, bytes) && bytes.size() == 1) return static_cast<unsigned char>(bytes[0]);
  pending_.push_back(0);  // a character DOS has no code for: a key without a character
  return 0;
}

int Keyboard::read_key() {
  if (!pending_.empty()) {
    const int key = pending_.front();
    pending_.pop_front();
    return key;
  }
  if (pushed_back_ >= 0) {
    const int first = pushed_back_;
    pushed_back_ = -1;
    return read_terminal_key(first);
  }
  if (ended_) return KEY_END;
  const int first = read_byte(-1);
  if (first < 0) {
    ended_ = true;
    return KEY_END;
  }
  return terminal_ ? read_terminal_key(first) : first;
}

bool Keyboard::read_line(std::string& line) {
  pending_.clear();
  pushed_back_ = -1;  // an Esc typed ahead belongs to no line
  if (ended_) return false;
  if (terminal_) return read_terminal_line(line);
  return read_piped_line([this] { return read_byte(-1); }, line, ended_);
}

// The line is edited here, with the keys still raw, rather than by the terminal's own line mode:
// that way a cursor or function key is dropped whole, as at every question, instead of landing
// in the name as its escape sequence, and keys typed before the prompt showed are echoed with
// the rest. Characters are kept as their DOS codes, one column each, so Backspace takes back
// exactly one.
bool Keyboard::read_terminal_line(std::string& line) {
  std::string text;
  for (;;) {
    int first = pushed_back_;
    pushed_back_ = -1;
    if (first < 0) first = read_byte(-1);
    if (first < 0) {  // the terminal went away: what was typed is the line, as from a pipe
      ended_ = true;
      if (text.empty()) return false;
      break;
    }
    const int key = read_terminal_key(first);
    if (key == '\r' || key == '\n') break;
    if (key == 0x04 && text.empty()) {  // Ctrl-D on an empty line ends the input
      ended_ = true;
      return false;
    }
    if (key == 0x7F || key == '\b' || key == 0x15) {  // Backspace; Ctrl-U takes the whole line
      do {
        if (text.empty()) break;
        text.pop_back();
        console_.echo("\b \b");
      } while (key == 0x15);
      continue;
    }
    if (key == 0) {
      pending_.clear();  // its scan code, or the 0 of a character DOS lacks
      continue;
    }
    if (key < 0x20) continue;  // Esc, Tab and the other control keys are no part of a name
    const std::string typed(1, static_cast<char>(key));
    text += typed;
    console_.echo(console_.utf8() ? cp437_to_utf8(typed) : typed);
  }
  console_.echo("\n");
  line = text;
  return true;
}

bool escape_sequence_complete(std::string_view sequence) {
  if (sequence.empty()) return false;
  if (sequence[0] == 'O') return sequence.size() >= 2;  // SS3 and one letter
  if (sequence[0] != '[') return true;                  // Alt and a key: two bytes
  if (sequence.size() < 2) return false;
  if (sequence[1] == '[') return sequence.size() >= 3;  // the Linux console's F1 to F5
  for (size_t i = 1; i < sequence.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(sequence[i]);
    if (c < 0x20 || c > 0x3F) return true;  // the final byte, or something that ends it
  }
  return sequence.size() >= 16;  // a runaway sequence is not waited for any longer
}

int translate_escape(std::string_view sequence) {
  constexpr int UP = 72, DOWN = 80, LEFT = 75, RIGHT = 77, HOME = 71, END = 79;
  constexpr int PAGE_UP = 73, PAGE_DOWN = 81, INSERT = 82, DELETE = 83, F1 = 59;
  auto letter_key = [&](char final, bool function_keys) {
    switch (final) {
      case 'A': return UP;
      case 'B': return DOWN;
      case 'C': return RIGHT;
      case 'D': return LEFT;
      case 'H': return HOME;
      case 'F': return END;
      case 'P': return function_keys ? F1 : 0;
      case 'Q': return function_keys ? F1 + 1 : 0;
      case 'R': return function_keys ? F1 + 2 : 0;
      case 'S': return function_keys ? F1 + 3 : 0;
      default: return 0;
    }
  };
  if (sequence.size() == 2 && sequence[0] == 'O') return letter_key(sequence[1], true);
  if (sequence.size() < 2 || sequence[0] != '[') return 0;
  if (sequence[1] == '[') {
    if (sequence.size() == 3 && sequence[2] >= 'A' && sequence[2] <= 'E') {
      return F1 + (sequence[2] - 'A');
    }
    return 0;
  }
  const char final = sequence.back();
  const std::string_view parameters = sequence.substr(1, sequence.size() - 2);
  // Numbers and semicolons only: anything else (mouse reports, private modes) is no key.
  if (!std::all_of(parameters.begin(), parameters.end(),
                   [](char c) { return (c >= '0' && c <= '9') || c == ';'; })) {
    return 0;
  }
  if (final != '~') {
    // Modifiers ("1;5A" is Ctrl and Up) are ignored: the key is the key.
    return letter_key(final, !parameters.empty());
  }
  int number = 0;
  for (char c : parameters) {
    if (c == ';') break;
    number = number * 10 + (c - '0');
    if (number > 99) return 0;
  }
  switch (number) {
    case 1: case 7: return HOME;
    case 2: return INSERT;
    case 3: return DELETE;
    case 4: case 8: return END;
    case 5: return PAGE_UP;
    case 6: return PAGE_DOWN;
    case 11: case 12: case 13: case 14: case 15: return F1 + (number - 11);
    case 17: case 18: case 19: case 20: case 21: return F1 + 5 + (number - 17);
    case 23: return 133;  // F11
    case 24: return 134;  // F12
    default: return 0;
  }
}

}  // namespace jex::posix

#include "host/windows_keys.h"

#include <windows.h>

#include "host/host.h"
#include "host/piped_line.h"
#include "host/windows_signals.h"
#include "host/windows_text.h"

namespace jex::windows {

int scan_code_of(int virtual_key) {
  struct KeyCode {
    int virtual_key;
    int scan_code;
  };
  static const KeyCode CODES[] = {
      {VK_UP, 72},     {VK_DOWN, 80},   {VK_LEFT, 75},   {VK_RIGHT, 77},  {VK_HOME, 71},
      {VK_END, 79},    {VK_PRIOR, 73},  {VK_NEXT, 81},   {VK_INSERT, 82}, {VK_DELETE, 83},
      {VK_F1, 59},     {VK_F2, 60},     {VK_F3, 61},     {VK_F4, 62},     {VK_F5, 63},
      {VK_F6, 64},     {VK_F7, 65},     {VK_F8, 66},     {VK_F9, 67},     {VK_F10, 68},
      {VK_F11, 133},   {VK_F12, 134},   {VK_SHIFT, -1},  {VK_CONTROL, -1}, {VK_MENU, -1},
      {VK_CAPITAL, -1}, {VK_NUMLOCK, -1}, {VK_SCROLL, -1}, {VK_LWIN, -1},  {VK_RWIN, -1},
      {VK_LSHIFT, -1}, {VK_RSHIFT, -1}, {VK_LCONTROL, -1}, {VK_RCONTROL, -1},
      {VK_LMENU, -1},  {VK_RMENU, -1},
  };
  for (const KeyCode& code : CODES) {
    if (code.virtual_key == virtual_key) return code.scan_code;
  }
  return 0;
}

int character_of(int virtual_key) {
  switch (virtual_key) {
    case VK_ESCAPE:
      return 27;
    case VK_RETURN:
      return '\r';
    case VK_BACK:
      return '\b';
    case VK_TAB:
      return '\t';
    default:
      return 0;
  }
}

Keyboard::Keyboard(Console& console) : console_(console), input_(GetStdHandle(STD_INPUT_HANDLE)) {
  DWORD mode = 0;
  if (!GetConsoleMode(input_, &mode)) return;
  console_input_ = true;
  found_mode_ = mode;
  remember_console(input_, found_mode_, console_.output_handle(), console_.output_mode());
  take_console();
}

void Keyboard::take_console() {
  // Key events only, no line editing or echo by the console; Ctrl-C stays a signal.
  if (console_input_) {
    SetConsoleMode(input_, ENABLE_PROCESSED_INPUT |
                               (found_mode_ & (ENABLE_EXTENDED_FLAGS | ENABLE_QUICK_EDIT_MODE |
                                               ENABLE_INSERT_MODE)));
  }
}

void Keyboard::give_back_console() {
  if (console_input_) SetConsoleMode(input_, found_mode_);
}

int Keyboard::read_byte() {
  if (buffer_pos_ == buffer_end_) {
    DWORD got = 0;
    if (!ReadFile(input_, buffer_, sizeof buffer_, &got, nullptr) || got == 0) return -1;
    buffer_pos_ = 0;
    buffer_end_ = got;
  }
  return static_cast<unsigned char>(buffer_[buffer_pos_++]);
}

int Keyboard::read_console_key() {
  for (;;) {
    INPUT_RECORD record;
    DWORD got = 0;
    if (!ReadConsoleInputW(input_, &record, 1, &got)) return -1;
    if (got == 0 || record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    const wchar_t given = key.uChar.UnicodeChar;
    const wchar_t character =
        given != 0 ? given : static_cast<wchar_t>(character_of(key.wVirtualKeyCode));
    const DWORD state = key.dwControlKeyState;
    // Alt with a key is no character DOS knows; AltGr (Ctrl and Alt) makes characters.
    const bool alt = (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0 &&
                     (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) == 0;
    if (character != 0 && !alt) {
      if (character < 0x80) return character;
      std::string bytes;
      if (cp437_from_wide(std::wstring_view(&character, 1), bytes) && bytes.size() == 1) {
        return static_cast<unsigned char>(bytes[0]);
      }
      pending_.push_back(0);  // a character DOS has no code for: a key without a character
      return 0;
    }
    const int scan = scan_code_of(key.wVirtualKeyCode);
    if (scan < 0) continue;  // a modifier on its own
    pending_.push_back(alt ? 0 : scan);
    return 0;
  }
}

int Keyboard::read_key() {
  if (!pending_.empty()) {
    const int key = pending_.front();
    pending_.pop_front();
    return key;
  }
  if (ended_) return KEY_END;
  const int key = console_input_ ? read_console_key() : read_byte();
  if (key < 0) {
    ended_ = true;
    return KEY_END;
  }
  return key;
}

bool Keyboard::read_line(std::string& line) {
  pending_.clear();
  if (ended_) return false;
  if (console_input_) return read_console_line(line);
  return read_piped_line([this] { return read_byte(); }, line, ended_);
}

// Edited here, as on a POSIX terminal, so that a cursor or function key is dropped whole:
// Backspace takes back a character, Ctrl-U the line, Return ends it, and Ctrl-Z or Ctrl-D on
// an empty line ends the input.
bool Keyboard::read_console_line(std::string& line) {
  std::string text;
  for (;;) {
    const int key = read_console_key();
    if (key < 0) {
      ended_ = true;
      if (text.empty()) return false;
      break;
    }
    if (key == 0) {
      pending_.clear();  // the scan code: nothing for the line
      continue;
    }
    if (key == '\r' || key == '\n') break;
    if ((key == 0x04 || key == 0x1A) && text.empty()) {
      ended_ = true;
      return false;
    }
    if (key == '\b' || key == 0x7F || key == 0x15) {
      const size_t erase = key == 0x15 ? text.size() : (text.empty() ? 0 : 1);
      for (size_t i = 0; i < erase; ++i) console_.write("\b \b", 3);
      text.resize(text.size() - erase);
      continue;
    }
    if (key < 0x20) continue;  // Esc, Tab and the other control keys
    const char byte = static_cast<char>(key);
    text += byte;
    console_.write(&byte, 1);
  }
  console_.write("\n", 1);
  line = text;
  return true;
}

}  // namespace jex::windows

#include "host/posix_console.h"

#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/cp437.h"
#include "host/posix_signals.h"

namespace jex::posix {

namespace {

// The locale variables in their order of precedence, for when the locale cannot be loaded.
bool locale_names_utf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string lower;
    for (const char* c = value; *c != '\0'; ++c) lower += static_cast<char>(std::tolower(*c));
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
  }
  return false;
}

// Whether any byte is 0x80 or above, looked at eight at a time: the counters alone make more
// than a megabyte of console text for a large installation.
bool has_high_byte(const char* text, size_t size) {
  uint64_t any = 0;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, text + i, sizeof word);
    any |= word;
  }
  for (; i < size; ++i) any |= static_cast<unsigned char>(text[i]);
  return (any & 0x8080808080808080ULL) != 0;
}

}  // namespace

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t wrote = ::write(fd, data, size);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += wrote;
    size -= static_cast<size_t>(wrote);
  }
  return true;
}

Console::Console() {
  // Only the codeset is wanted from the locale; everything else keeps to the C locale.
  const char* previous = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = previous != nullptr ? previous : "C";
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const char* codeset = nl_langinfo(CODESET);
    utf8_ = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
  } else {
    // A locale that names UTF-8 but is not installed still means a UTF-8 terminal.
    utf8_ = locale_names_utf8();
  }
  std::setlocale(LC_CTYPE, saved.c_str());
  output_terminal_ = ::isatty(STDOUT_FILENO) == 1;
  // A signal that ends the run writes out what a log file has not been sent yet; a pipe is left
  // to lose it, since writing there could wait.
  struct stat out;
  if (!output_terminal_ && ::fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode)) {
    hold_console_output(pending_, &pending_size_);
    held_for_signals_ = true;
  }
  const char* term = std::getenv("TERM");
  cursor_addressing_ =
      output_terminal_ && term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

Console::~Console() {
  if (held_for_signals_) hold_console_output(nullptr, nullptr);
}

bool Console::write(const char* text, size_t size) {
  std::string_view out(text, size);
  // Only archive text holds bytes from 0x80 up; everything else (the counter above all) is
  // plain ASCII and goes out as it is.
  std::string bytes;
  if (has_high_byte(text, size)) {
    if (utf8_) {
      bytes = cp437_to_utf8(out);
    } else if (output_terminal_) {
      // A terminal outside UTF-8 has no code page 437, and takes bytes 0x80 to 0x9F as control
      // codes (0x9B begins a control sequence, as Esc [ does): archive text shows as its nearest
      // ASCII, so it reads sensibly and can never drive the terminal.
      bytes = cp437_to_ascii(out);
    } else {
      bytes = std::string(out);  // redirected: the archive's own bytes
    }
    out = bytes;
  }
  if (output_terminal_) {
    note_line(out);
    return write_all(STDOUT_FILENO, out.data(), out.size());
  }
  bool written = true;
  while (!out.empty()) {
    const size_t held = static_cast<size_t>(pending_size_);
    const size_t take = std::min(out.size(), BLOCK - held);
    std::memcpy(pending_ + held, out.data(), take);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    pending_size_ = static_cast<sig_atomic_t>(held + take);
    out.remove_prefix(take);
    if (held + take == BLOCK) {
      pending_size_ = 0;
      std::atomic_signal_fence(std::memory_order_seq_cst);
      if (!write_all(STDOUT_FILENO, pending_, BLOCK)) written = false;
    }
  }
  return written;
}

void Console::flush() {
  const size_t size = static_cast<size_t>(pending_size_);
  if (size == 0) return;
  pending_size_ = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  write_all(STDOUT_FILENO, pending_, size);
}

void Console::write_error(const char* text, size_t size) { write_all(STDERR_FILENO, text, size); }

void Console::echo(std::string_view text) {
  // The terminal that keys come from; standard output is that terminal unless it is redirected.
  if (output_terminal_) note_line(text);
  write_all(output_terminal_ ? STDOUT_FILENO : STDIN_FILENO, text.data(), text.size());
}

void Console::note_line(std::string_view sent) {
  const size_t newline = sent.rfind('\n');
  if (newline != std::string_view::npos) {
    line_.clear();
    line_too_long_ = false;
    sent.remove_prefix(newline + 1);
  }
  if (line_.size() + sent.size() > LINE_KEPT) {
    line_.clear();
    line_too_long_ = true;
  }
  if (!line_too_long_) line_.append(sent);
}

void Console::reshow_line() {
  if (!output_terminal_ || line_.empty()) return;
  // From the first column: the shell leaves the cursor at the start of a line after "fg", and
  // anywhere else the line is written over itself.
  const std::string again = "\r" + line_;
  write_all(STDOUT_FILENO, again.data(), again.size());
}

void Console::blank_screen() {
  line_.clear();
  if (!cursor_addressing_) return;
  static const char CLEAR[] = "\x1b[H\x1b[2J";
  write_all(STDOUT_FILENO, CLEAR, sizeof CLEAR - 1);
}

void Console::place_cursor(int column, int row, int from_row) {
  if (!cursor_addressing_) return;
  std::string move;
  if (row < from_row) move += "\x1b[" + std::to_string(from_row - row) + "A";
  if (row > from_row) move += "\x1b[" + std::to_string(row - from_row) + "B";
  move += "\x1b[" + std::to_string(column) + "G";
  write_all(STDOUT_FILENO, move.data(), move.size());
}

}  // namespace jex::posix

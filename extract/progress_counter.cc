#include "extract/progress_counter.h"

#include <array>
#include <cstring>

namespace jex {

namespace {

constexpr size_t STEP = 8;  // four backspaces and four characters

// A counter's four characters, "%3d%" for 0 to 999.
void counter_characters(int percent, char text[4]) {
  text[0] = percent >= 100 ? static_cast<char>('0' + percent / 100) : ' ';
  text[1] = percent >= 10 ? static_cast<char>('0' + percent / 10 % 10) : ' ';
  text[2] = static_cast<char>('0' + percent % 10);
  text[3] = '%';
}

// The backspaces and characters of the counters 0% to 100%, which are nearly all, made once.
const std::array<char, 101 * STEP>& common_counters() {
  static const auto COMMON = [] {
    std::array<char, 101 * STEP> made{};
    for (int percent = 0; percent <= 100; ++percent) {
      char* at = made.data() + percent * STEP;
      std::memcpy(at, "\b\b\b\b", 4);
      counter_characters(percent, at + 4);
    }
    return made;
  }();
  return COMMON;
}

// Where the counter's four columns are not all to the cursor's left (or the value does not fit
// them), the move and the print are made as they stand.
bool printed_plainly(Host& host, int percent) {
  if (percent >= 0 && percent <= 999 && host.cursor_column() > 4) return false;
  host.move_cursor(host.cursor_column() - 4, host.cursor_row());
  host.print_text("%3d%c", percent, '%');
  return true;
}

}  // namespace

void print_counter(Host& host, int percent) {
  if (host.counter_hidden()) return;
  if (printed_plainly(host, percent)) return;
  // In the two pieces that the move and the print make, so that a console that fails part way
  // fails at the same byte.
  char text[4];
  counter_characters(percent, text);
  host.write_text("\b\b\b\b", 4);
  host.write_text(text, 4);
}

std::string counter_step(int percent) {
  char text[4];
  counter_characters(percent, text);
  return std::string("\b\b\b\b") + std::string(text, 4);
}

void print_counter_run(Host& host, int first, int last) {
  if (host.counter_hidden()) return;
  if (first < 0 || last > 100 || host.cursor_column() <= 4) {
    for (int percent = first; percent <= last; ++percent) print_counter(host, percent);
    return;
  }
  // Past the fourth column each counter goes back over its own four: the block ends where it
  // began.
  if (last >= first) {
    host.write_in_place(common_counters().data() + first * STEP,
                        static_cast<size_t>(last - first + 1) * STEP);
  }
}

}  // namespace jex

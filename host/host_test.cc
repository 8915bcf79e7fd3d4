// The console operations every host shares, on the test host.

#include "host/host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "tests/support/test_host.h"

namespace jex {
namespace {

// The cursor model, byte by byte, from column and row.
void follow(const std::string& text, int& column, int& row) {
  for (char c : text) {
    if (c == '\n') {
      column = 1;
      ++row;
    } else if (c == '\r') {
      column = 1;
    } else if (c == '\b') {
      column = std::max(1, column - 1);
    } else {
      ++column;
    }
  }
}

// The cursor follows every byte of console text, however the line breaks, carriage returns and
// backspaces fall among the printable ones.
TEST(host, cursor_follows_breaks_returns_and_backspaces_anywhere) {
  for (const char special : {'\n', '\r', '\b'}) {
    for (size_t at = 0; at < 20; ++at) {
      std::string text(20, 'x');
      text[at] = special;
      text[19 - at / 2] = '\xC4';  // a byte from 0x80 up counts as one column
      TestHost host;
      host.print_text("%s", "0123456789");
      host.print_text("%s", text.c_str());
      int column = 11;
      int row = 1;
      follow(text, column, row);
      SCOPED_TRACE(std::to_string(static_cast<int>(special)) + " at " + std::to_string(at));
      EXPECT_EQ(column, host.cursor_column());
      EXPECT_EQ(row, host.cursor_row());
    }
  }
}

// Runs of backspaces that reach the left edge stop there wherever they start, and counters
// ("\b\b\b\b 42%") leave the cursor where it was: texts mixed from those bytes, begun at
// every column from 1 to 20, end where the byte-by-byte model says.
TEST(host, cursor_stops_at_the_left_edge_and_counters_leave_it_in_place) {
  const char BYTES[] = {'x', '\b', '\b', '\b', '\n', '\r', '\xC4', '\t', '\0', '%'};
  uint32_t seed = 1;
  for (int start = 1; start <= 20; ++start) {
    for (int n = 0; n < 40; ++n) {
      std::string text;
      const size_t length = n % 37;
      for (size_t k = 0; k < length; ++k) {
        seed = seed * 1103515245 + 12345;
        text += BYTES[(seed >> 16) % sizeof BYTES];
      }
      if (n % 4 == 0) text += "\b\b\b\b 42%\b\b\b\b100%" + std::string(n, '\b');
      TestHost host;
      host.write_text(std::string(start - 1, 'y').data(), start - 1);
      host.write_text(text.data(), text.size());
      int column = start;
      int row = 1;
      follow(text, column, row);
      SCOPED_TRACE("from column " + std::to_string(start) + ", text " + std::to_string(n));
      EXPECT_EQ(column, host.cursor_column());
      EXPECT_EQ(row, host.cursor_row());
    }
  }
}

// What every host gets from Host itself: a current directory longer than the DOS callers' room
// is refused, and a command runs only when COMSPEC names an interpreter and the line fits.
TEST(host, directory_and_command_limits_hold_on_every_host) {
  for (const size_t length : {MAX_DIRECTORY_NAME, MAX_DIRECTORY_NAME + 1}) {
    TestHost host;
    host.drives[2].current_directory = std::string(length, 'D');
    std::string directory = "untouched";
    const bool fits = length <= MAX_DIRECTORY_NAME;
    EXPECT_EQ(fits ? 0 : -1, host.current_directory(2, directory)) << length;
    EXPECT_EQ(fits ? std::string(length, 'D') : "untouched", directory);
    EXPECT_EQ(fits ? 0 : ENAMETOOLONG, host.last_error());
  }
  struct Case {
    bool comspec;
    size_t length;
    int result;
    int error;
  };
  const Case cases[] = {{true, MAX_COMMAND_LINE, 0, 0},
                        {true, MAX_COMMAND_LINE + 1, -1, E2BIG},
                        {false, 10, COMMAND_NO_INTERPRETER, ENOENT}};
  for (const Case& c : cases) {
    TestHost host;
    host.comspec_set = c.comspec;
    EXPECT_EQ(c.result, host.run_command("C:\\" + std::string(c.length - 3, 'R'))) << c.length;
    EXPECT_EQ(c.error, host.last_error());
    EXPECT_EQ(c.result == 0 ? 1u : 0u, host.commands_run.size());
  }
}

}  // namespace
}  // namespace jex

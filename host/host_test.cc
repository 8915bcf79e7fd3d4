// The console operations every host shares, on the test host.

#include "host/host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "tests/support/test_host.h"

namespace jex {
namespace {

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
      SCOPED_TRACE(std::to_string(static_cast<int>(special)) + " at " + std::to_string(at));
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

// The console operations every host shares, on the test host.

#include "host/host.h"

#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace
}  // namespace jex

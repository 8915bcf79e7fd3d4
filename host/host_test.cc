// The console operations every host shares, on the test host.

#include "host/host.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_host.h"

namespace jex {
namespace {

// The counter prints itself the way the general calls print it: the same text, written in the
// same pieces (so a failing console fails at the same byte), leaving the cursor in the same
// place, wherever the cursor stands and whatever the value.
TEST(host, counter_prints_as_move_cursor_and_print_text_do) {
  struct Console {
    std::string output;
    int column;
    int row;
    bool operator==(const Console&) const = default;
  };
  auto run = [](bool direct, const std::string& before, int fail_after) {
    TestHost host;
    host.print_text("%s", before.c_str());
    host.fail_output_after = fail_after;
    for (int percent : {0, 1, 9, 10, 42, 99, 100, 101, 999, 1000, -1, -42, 12345}) {
      if (direct) {
        host.print_counter(percent);
      } else {
        host.move_cursor(host.cursor_column() - 4, host.cursor_row());
        host.print_text("%3d%c", percent, '%');
      }
    }
    return Console{host.output, host.cursor_column(), host.cursor_row()};
  };
  for (const std::string before : {"Creating README.TXT      ", "", "ab", "abcd", "\nxy"}) {
    for (int fail_after : {-1, 0, 30, 41, 42, 43, 60}) {
      SCOPED_TRACE("after \"" + before + "\", failing after " + std::to_string(fail_after));
      EXPECT_EQ(run(false, before, fail_after), run(true, before, fail_after));
    }
  }
}

}  // namespace
}  // namespace jex

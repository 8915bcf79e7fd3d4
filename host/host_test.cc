// The console operations every host shares, on the test host.

#include "host/host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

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

// Counters printed together (the stored copy's blocks) give the very text and cursor that
// printing them one by one does, wherever the cursor stands.
TEST(host, counter_runs_print_as_single_counters_do) {
  struct Console {
    std::string output;
    int column;
    int row;
    bool operator==(const Console&) const = default;
  };
  enum class Way { SINGLE, LIST, RUN };
  auto run = [](Way way, const std::string& before, int first, int last) {
    TestHost host;
    host.print_text("%s", before.c_str());
    std::vector<int> values;
    for (int percent = first; percent <= last; ++percent) values.push_back(percent);
    if (way == Way::SINGLE) {
      for (int percent : values) host.print_counter(percent);
    } else if (way == Way::LIST) {
      host.print_counters(values.data(), values.size());
    } else {
      host.print_counter_run(first, last);
    }
    return Console{host.output, host.cursor_column(), host.cursor_row()};
  };
  for (const std::string before : {"Creating README.TXT      ", "", "abcd", "\nxyzw"}) {
    for (auto [first, last] : {std::pair{0, 100}, {0, 0}, {37, 38}, {99, 130}, {-2, 3}, {5, 4}}) {
      SCOPED_TRACE("after \"" + before + "\", " + std::to_string(first) + " to " +
                   std::to_string(last));
      const Console single = run(Way::SINGLE, before, first, last);
      EXPECT_EQ(single, run(Way::LIST, before, first, last));
      EXPECT_EQ(single, run(Way::RUN, before, first, last));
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

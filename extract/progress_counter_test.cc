// The progress counter, on the test host.

#include "extract/progress_counter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_host.h"

namespace jex {
namespace {

// The counter prints itself the way the general calls print it: the same text, written in the
// same pieces (so a failing console fails at the same byte), leaving the cursor in the same
// place, wherever the cursor stands and whatever the value.
TEST(progress_counter, counter_prints_as_move_cursor_and_print_text_do) {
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
        print_counter(host, percent);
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

// A console that is no host's (jexpack's check) shows the very text the host's counter prints
// on a progress line.
TEST(progress_counter, counter_steps_are_what_the_counter_prints_on_a_progress_line) {
  for (int percent : {0, 7, 42, 100, 999}) {
    SCOPED_TRACE(percent);
    TestHost host;
    host.print_text("Testing README.TXT      ");
    const size_t start = host.output.size();
    print_counter(host, percent);
    EXPECT_EQ(host.output.substr(start), counter_step(percent));
  }
}

// A run of counters (the stored copy's blocks) give the very text and cursor that
// printing them one by one does, wherever the cursor stands.
TEST(progress_counter, counter_runs_print_as_single_counters_do) {
  struct Console {
    std::string output;
    int column;
    int row;
    bool operator==(const Console&) const = default;
  };
  enum class Way { SINGLE, RUN };
  auto run = [](Way way, const std::string& before, int first, int last) {
    TestHost host;
    host.print_text("%s", before.c_str());
    std::vector<int> values;
    for (int percent = first; percent <= last; ++percent) values.push_back(percent);
    if (way == Way::SINGLE) {
      for (int percent : values) print_counter(host, percent);
    } else {
      print_counter_run(host, first, last);
    }
    return Console{host.output, host.cursor_column(), host.cursor_row()};
  };
  for (const std::string before : {"Creating README.TXT      ", "", "abcd", "\nxyzw"}) {
    for (auto [first, last] : {std::pair{0, 100}, {0, 0}, {37, 38}, {99, 130}, {-2, 3}, {5, 4}}) {
      SCOPED_TRACE("after \"" + before + "\", " + std::to_string(first) + " to " +
                   std::to_string(last));
      const Console single = run(Way::SINGLE, before, first, last);
      EXPECT_EQ(single, run(Way::RUN, before, first, last));
    }
  }
}

}  // namespace
}  // namespace jex

// The percentage counter that ends a progress line ("Creating NAME      " and then "  0%" to
// "100%"): each value goes back over the counter's four columns and prints "%3d%" there, as
// move_cursor(cursor_column() - 4, cursor_row()) and print_text("%3d%", percent) would. An
// installation prints it 101 times per file, so the common values are made once and printed
// as they stand. Neither prints anything while the host's counter is hidden (--quiet).

#pragma once

#include <string>

#include "host/host.h"

namespace jex {

void print_counter(Host& host, int percent);
// The values first to last, one after another, as print_counter would print them.
void print_counter_run(Host& host, int first, int last);
// What print_counter writes for percent (0 to 999) where the cursor is past the fourth column:
// for a console that is no Host's, on a line that it knows is long enough.
std::string counter_step(int percent);

}  // namespace jex

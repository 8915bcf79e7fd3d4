// The console's printf subset.

#include "host/text_format.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace jex {
namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"  // "%3d%" ends in a bare '%', which is the point

// The width covers the number alone: 42 gets one blank, 7 gets two and 100 none, and the bare '%'
// follows.
TEST(text_format, trailing_percent_prints_itself) {
  EXPECT_EQ(" 42%", format_text("%3d%", 42));
  EXPECT_EQ("100%", format_text("%3d%", 100));
  EXPECT_EQ("  7%", format_text("%3d%", 7));
}

#pragma GCC diagnostic pop

// The text is formatted where a case is listed, which keeps each format a literal beside its
// arguments, as the compiler's format check needs.
struct FormatCase {
  std::string shown;
  std::string expected;
};

// Width is a minimum, so 100 in two columns is not cut. Zeros go after the sign: -42 in five
// columns is '-', two zeros, 42. 9000000000 does not fit 32 bits and shows that "ld" takes all 64.
TEST(text_format, conversions_widths_and_fill) {
  const FormatCase cases[] = {
      {format_text("%-12s|", "README.TXT"), "README.TXT  |"},
      {format_text("%9ld", int64_t{2048000}), "  2048000"},
      {format_text("%9ld", int64_t{-4096}), "    -4096"},
      {format_text("%2u-%02u-%02u", 6u, 5u, 92u), " 6-05-92"},
      {format_text("%02u", 100u), "100"},
      {format_text("%c:", 'E'), "E:"},
      {format_text("%3ld%%", int64_t{57}), " 57%"},
      {format_text("%d", -1), "-1"},
      {format_text("%05d", -42), "-0042"},
      {format_text("%ld", int64_t{9000000000}), "9000000000"},
      {format_text("%s\\\n", "C:\\DEMO"), "C:\\DEMO\\\n"},
      {format_text("Creating %-8s  [%u] of %d.", "A.TXT", 3u, 7), "Creating A.TXT     [3] of 7."},
  };
  for (const FormatCase& c : cases) EXPECT_EQ(c.expected, c.shown);
}

}  // namespace
}  // namespace jex

// Code page 437 against the system's own converter, the text it must refuse, and its ASCII
// form for a terminal outside UTF-8.

#include "host/cp437.h"

#include <iconv.h>

#include <string>

#include <gtest/gtest.h>

namespace jex {
namespace {

TEST(cp437, every_high_byte_agrees_with_iconv_both_ways) {
  iconv_t converter = ::iconv_open("UTF-8", "CP437");
  if (converter == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no CP437 converter";
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    SCOPED_TRACE(byte);
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    char* in_ptr = in;
    char* out_ptr = out;
    size_t in_left = 1;
    size_t out_left = sizeof out;
    ASSERT_NE(static_cast<size_t>(-1), ::iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left));
    const std::string expected(out, sizeof out - out_left);
    EXPECT_EQ(expected, cp437_to_utf8(std::string(1, static_cast<char>(byte))));
    std::string back;
    EXPECT_TRUE(utf8_to_cp437(expected, back));
    EXPECT_EQ(std::string(1, static_cast<char>(byte)), back);
  }
  ::iconv_close(converter);
}

TEST(cp437, text_that_is_not_utf8_or_lacks_a_code_is_refused_where_it_goes_wrong) {
  struct Case {
    const char* text;
    size_t bad_offset;
  };
  const Case CASES[] = {
      {"ab\xE6\x97\xA5", 2},    // a character code page 437 lacks
      {"a\xC3", 1},             // cut short
      {"\x82", 0},              // a continuation byte first
      {"ok\xC3\x28", 2},        // a lead byte without its continuation
      {"\xC0\xAF", 0},          // an overlong form
      {"\xF5\x80\x80\x80", 0},  // beyond Unicode
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.text);
    std::string bytes;
    size_t bad = 999;
    EXPECT_FALSE(utf8_to_cp437(c.text, bytes, &bad));
    EXPECT_EQ(c.bad_offset, bad);
  }
  std::string bytes;
  EXPECT_TRUE(utf8_to_cp437("plain \xC3\xA9\xE2\x95\x94", bytes));
  EXPECT_EQ("plain \x82\xC9", bytes);
  EXPECT_EQ("plain", cp437_to_utf8("plain"));  // below 0x80 nothing changes
}

TEST(cp437, ascii_form_keeps_columns_and_never_a_control_byte) {
  std::string all;
  for (int byte = 0x80; byte <= 0xFF; ++byte) all += static_cast<char>(byte);
  const std::string shown = cp437_to_ascii(all);
  ASSERT_EQ(all.size(), shown.size());  // one column for one
  for (char c : shown) {
    EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << static_cast<int>(c);
  }
  // Letters lose their accents; box drawing becomes + - |; plain text passes.
  EXPECT_EQ("Cafe +-+ |x| ", cp437_to_ascii("Caf\x82 \xC9\xCD\xBB \xBA" "x\xB3 "));
  EXPECT_EQ("AOUaou", cp437_to_ascii("\x8E\x99\x9A\x84\x94\x81"));
}

}  // namespace
}  // namespace jex

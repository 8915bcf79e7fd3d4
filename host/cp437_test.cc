// Code page 437 shown as ASCII, for a terminal outside UTF-8.

#include "host/cp437.h"

#include <gtest/gtest.h>

namespace jex {
namespace {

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

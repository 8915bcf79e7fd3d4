// The system's random bytes, on each system the tests run on.

#include "host/system_random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace jex {
namespace {

// Every byte of a draw is written, beyond the 256 bytes that one POSIX call gives too, and two
// draws differ. A source that left bytes as they were, or gave the same bytes twice, fails.
TEST(system_random, fills_every_byte_and_never_repeats) {
  for (const uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
    SCOPED_TRACE(static_cast<int>(fill));
    std::vector<uint8_t> first(1000, fill), second(1000, fill);
    ASSERT_TRUE(system_random(first.data(), first.size()));
    ASSERT_TRUE(system_random(second.data(), second.size()));
    EXPECT_NE(first, second);
    // In each 32-byte stretch, from the start to the end, some byte differs from the fill: a
    // stretch left alone has this chance of 2^-256.
    for (size_t at = 0; at + 32 <= first.size(); at += 32) {
      EXPECT_TRUE(std::any_of(first.begin() + at, first.begin() + at + 32,
                              [fill](uint8_t b) { return b != fill; }))
          << "bytes " << at << " to " << at + 31;
    }
  }
  std::array<uint8_t, 1> none{};
  EXPECT_TRUE(system_random(none.data(), 0));
}

}  // namespace
}  // namespace jex

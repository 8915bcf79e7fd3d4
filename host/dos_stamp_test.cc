// DOS stamps from and to local time: the clamping at both ends of the DOS range, the rounding to
// even seconds, and the stamps that name no time at all.

#include "host/dos_stamp.h"

#include <cstdint>
#include <ctime>

#include <gtest/gtest.h>

#include "host/local_time.h"
#include "tests/support/archive_builder.h"

namespace jex {
namespace {

time_t local_time(int year, int month, int day, int hour, int minute, int second) {
  struct tm local {};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  time_t time = -1;
  EXPECT_TRUE(time_of_local(local, time));
  return time;
}

// Both ways through the system's zone: a local time read back from its time is the same, in
// winter and in summer (where the zone has daylight time), on every host alike.
TEST(local_time, conversions_agree_both_ways) {
  const time_t TIMES[] = {315532800, 708618606, 725846400, 1000000000, 4102444800};
  for (const time_t time : TIMES) {
    SCOPED_TRACE(time);
    struct tm local {};
    ASSERT_TRUE(local_time_of(time, local));
    time_t back = -1;
    ASSERT_TRUE(time_of_local(local, back));
    EXPECT_EQ(time, back);
  }
}

TEST(dos_stamp, times_outside_the_dos_range_clamp_and_odd_seconds_round_down) {
  struct Case {
    time_t time;
    uint16_t stamp_time;
    uint16_t stamp_date;
  };
  const Case CASES[] = {
      {local_time(1975, 6, 1, 12, 0, 0), 0, dos_date(1980, 1, 1)},
      {local_time(2001, 9, 9, 23, 59, 57), dos_time(23, 59, 56), dos_date(2001, 9, 9)},
      {local_time(2107, 12, 31, 23, 59, 58), dos_time(23, 59, 58), dos_date(2107, 12, 31)},
      {local_time(2150, 1, 1, 0, 0, 0), dos_time(23, 59, 58), dos_date(2107, 12, 31)},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.time);
    const FileStamp stamp = stamp_from_time(c.time);
    EXPECT_EQ(c.stamp_time, stamp.time);
    EXPECT_EQ(c.stamp_date, stamp.date);
  }
}

TEST(dos_stamp, a_stamp_that_names_no_real_time_is_refused) {
  struct Bad {
    uint16_t time;
    uint16_t date;
  };
  const Bad BAD[] = {
      {0, 0},                                                // month 0, day 0
      {0, static_cast<uint16_t>((1 << 9) | (13 << 5) | 1)},  // month 13
      {0, dos_date(2001, 4, 31)},
      {0, dos_date(2100, 2, 29)},  // 2100 is no leap year
      {static_cast<uint16_t>(24 << 11), dos_date(2001, 1, 1)},
      {static_cast<uint16_t>((1 << 11) | (60 << 5)), dos_date(2001, 1, 1)},
      {static_cast<uint16_t>(30), dos_date(2001, 1, 1)},  // 60 seconds
  };
  for (const Bad& b : BAD) {
    SCOPED_TRACE(testing::Message() << b.time << " " << b.date);
    time_t when = 0;
    EXPECT_FALSE(time_from_stamp(FileStamp{b.time, b.date}, when));
    StampConverter converter;
    EXPECT_FALSE(converter.to_time(FileStamp{b.time, b.date}, when));
  }
  time_t when = 0;
  ASSERT_TRUE(time_from_stamp(FileStamp{0, dos_date(2000, 2, 29)}, when));
  EXPECT_EQ(local_time(2000, 2, 29, 0, 0, 0), when);
}

// The converter keeps the last stamp's time; a different stamp, or a bad one in between, must
// never be answered with it.
TEST(dos_stamp, the_converter_answers_each_stamp_with_its_own_time) {
  const FileStamp one{dos_time(10, 30, 0), dos_date(1992, 6, 15)};
  const FileStamp same_date{dos_time(10, 30, 2), dos_date(1992, 6, 15)};
  const FileStamp same_time{dos_time(10, 30, 0), dos_date(1992, 6, 16)};
  const FileStamp bad{0, dos_date(2001, 2, 30)};
  StampConverter converter;
  for (const FileStamp& stamp : {one, one, same_date, one, same_time, bad, one}) {
    SCOPED_TRACE(testing::Message() << stamp.time << " " << stamp.date);
    time_t expected = 0;
    const bool valid = time_from_stamp(stamp, expected);
    time_t got = 0;
    EXPECT_EQ(valid, converter.to_time(stamp, got));
    if (valid) {
      EXPECT_EQ(expected, got);
    }
  }
}

}  // namespace
}  // namespace jex

// DOS date and time words and the host's clock. DOS stamps are local time, in two-second steps,
// from 1980 to 2107; every host converts through here so that they all round and clamp alike.

#pragma once

#include <ctime>

#include "host/stream.h"

namespace jex {

// The years a DOS date holds: the year is 7 bits from 1980.
constexpr int DOS_FIRST_YEAR = 1980;
constexpr int DOS_LAST_YEAR = DOS_FIRST_YEAR + 127;

// A stamp's fields as calendar values; the one codec of the words, for every host and the
// packer.
struct DosTime {
  int year = DOS_FIRST_YEAR;
  int month = 1;  // 1 to 12
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;  // even in what a stamp holds
};
// Field by field as stored, whether or not they make a real date (month 0 or 15 included).
DosTime dos_time_of(const FileStamp& stamp);
// The stamp of a real date within DOS's years (is_real_dos_time); odd seconds round down.
FileStamp dos_stamp_of(const DosTime& time);
// A real date and time of the years DOS holds: no month 13, 30 February or hour 24.
bool is_real_dos_time(const DosTime& time);

// Times before 1980 come out as 1980-01-01 00:00:00 and times after 2107 as the last stamp
// there is; seconds are rounded down to even.
FileStamp stamp_from_time(time_t time);
// False for a stamp that names no real local time (month 13, 30 February, hour 24, ...).
bool time_from_stamp(const FileStamp& stamp, time_t& time);

// The last stamp converted, and its time: an installation gives most of its files one or a few
// stamps, and every conversion of local time asks the system for the zone again.
class StampConverter {
 public:
  bool to_time(const FileStamp& stamp, time_t& time);

 private:
  bool valid_ = false;
  FileStamp stamp_{0, 0};
  time_t time_ = 0;
};

}  // namespace jex

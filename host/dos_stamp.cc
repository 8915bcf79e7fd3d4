// DOS stamps: the words' fields, and conversions between them and the host's clock.

#include "host/dos_stamp.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace jex {

// Each word is unpacked by shift and mask with no range check. Date 0x18CF gives 12, 6 and 15, so
// 1992-06-15; time 0x53C0 gives 10:30:00.
DosTime dos_time_of(const FileStamp& stamp) {
  DosTime time;
  time.year = DOS_FIRST_YEAR + (stamp.date >> 9);
  time.month = (stamp.date >> 5) & 0x0F;
  time.day = stamp.date & 0x1F;
  time.hour = stamp.time >> 11;
  time.minute = (stamp.time >> 5) & 0x3F;
  // Five bits count two-second steps, so raw 30 and 31 come out as 60 and 62, which
  // is_real_dos_time refuses.
  time.second = (stamp.time & 0x1F) * 2;
  return time;
}

FileStamp dos_stamp_of(const DosTime& time) {
  // The fields are shifted in unmasked: a minute of 64 would carry into the hour bits.
  assert(is_real_dos_time(time));
  return FileStamp{
      static_cast<uint16_t>((time.hour << 11) | (time.minute << 5) | (time.second / 2)),
      static_cast<uint16_t>(((time.year - DOS_FIRST_YEAR) << 9) | (time.month << 5) | time.day)};
}

bool is_real_dos_time(const DosTime& time) {
  static const int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must pass here before it indexes DAYS below.
  if (time.year < DOS_FIRST_YEAR || time.year > DOS_LAST_YEAR || time.month < 1 ||
      time.month > 12 || time.hour < 0 || time.hour > 23 || time.minute < 0 ||
      time.minute > 59 || time.second < 0 || time.second > 59 || time.day < 1) {
    return false;
  }
  const bool leap = (time.year % 4 == 0 && time.year % 100 != 0) || time.year % 400 == 0;
  return time.day <= DAYS[time.month - 1] + (time.month == 2 && leap ? 1 : 0);
}

// struct tm counts years from 1900.
constexpr int TM_FIRST_YEAR = DOS_FIRST_YEAR - 1900;
constexpr int TM_LAST_YEAR = DOS_LAST_YEAR - 1900;

FileStamp stamp_from_time(time_t time) {
  struct tm local;
  // A time that localtime_r can't convert gets the earliest stamp as well.
  if (::localtime_r(&time, &local) == nullptr || local.tm_year < TM_FIRST_YEAR) {
    return FileStamp{0, static_cast<uint16_t>((1 << 5) | 1)};  // 1980-01-01 00:00:00
  }
  // The seconds field holds 29 steps, so the last stamp reads 23:59:58.
  if (local.tm_year > TM_LAST_YEAR) {
    return FileStamp{static_cast<uint16_t>((23 << 11) | (59 << 5) | 29),
                     static_cast<uint16_t>((127 << 9) | (12 << 5) | 31)};
  }
  DosTime fields;
  fields.year = local.tm_year + 1900;
  fields.month = local.tm_mon + 1;
  fields.day = local.tm_mday;
  fields.hour = local.tm_hour;
  fields.minute = local.tm_min;
  fields.second = std::min(local.tm_sec, 59);  // a leap second is the one before
  return dos_stamp_of(fields);
}

bool time_from_stamp(const FileStamp& stamp, time_t& time) {
  const DosTime fields = dos_time_of(stamp);
  // Checked first because mktime would not refuse 30 February but normalize it to a day in March.
  if (!is_real_dos_time(fields)) return false;
  struct tm local;
  std::memset(&local, 0, sizeof local);
  local.tm_year = fields.year - 1900;
  local.tm_mon = fields.month - 1;
  local.tm_mday = fields.day;
  local.tm_hour = fields.hour;
  local.tm_min = fields.minute;
  local.tm_sec = fields.second;
  local.tm_isdst = -1;  // the zone's rule for that day decides
  const time_t result = ::mktime(&local);
  // -1 is also the last second of 1969 in UTC, which no date from 1980 on can yield, so here it
  // means failure.
  if (result == static_cast<time_t>(-1)) return false;
  time = result;
  return true;
}

bool StampConverter::to_time(const FileStamp& stamp, time_t& time) {
  // Without valid_, a first stamp of {0, 0} would match the initial stamp_ and be answered with
  // time 0, though it names month 0. A failed conversion leaves the kept pair as it was.
  if (!valid_ || stamp.time != stamp_.time || stamp.date != stamp_.date) {
    time_t converted;
    if (!time_from_stamp(stamp, converted)) return false;
    valid_ = true;
    stamp_ = stamp;
    time_ = converted;
  }
  time = time_;
  return true;
}

}  // namespace jex

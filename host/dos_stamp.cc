#include "host/dos_stamp.h"

#include <algorithm>
#include <cstring>

#include "host/local_time.h"

namespace jex {

// struct tm counts years from 1900.
constexpr int TM_FIRST_YEAR = DOS_FIRST_YEAR - 1900;
constexpr int TM_LAST_YEAR = DOS_LAST_YEAR - 1900;

FileStamp stamp_from_time(time_t time) {
  struct tm local;
  if (!local_time_of(time, local) || local.tm_year < TM_FIRST_YEAR) {
    return FileStamp{0, static_cast<uint16_t>((1 << 5) | 1)};  // 1980-01-01 00:00:00
  }
  if (local.tm_year > TM_LAST_YEAR) {
    return FileStamp{static_cast<uint16_t>((23 << 11) | (59 << 5) | 29),
                     static_cast<uint16_t>((127 << 9) | (12 << 5) | 31)};
  }
  const int seconds = std::min(local.tm_sec, 59);  // a leap second is the one before
  return FileStamp{
      static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (seconds / 2)),
      static_cast<uint16_t>(((local.tm_year - TM_FIRST_YEAR) << 9) | ((local.tm_mon + 1) << 5) |
                            local.tm_mday)};
}

bool time_from_stamp(const FileStamp& stamp, time_t& time) {
  const int year = DOS_FIRST_YEAR + (stamp.date >> 9);
  const int month = (stamp.date >> 5) & 0x0F;
  const int day = stamp.date & 0x1F;
  const int hour = stamp.time >> 11;
  const int minute = (stamp.time >> 5) & 0x3F;
  const int seconds = (stamp.time & 0x1F) * 2;
  static const int DAYS[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > DAYS[month - 1] || hour > 23 || minute > 59 ||
      seconds > 58) {
    return false;
  }
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return false;
  struct tm local;
  std::memset(&local, 0, sizeof local);
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = seconds;
  return time_of_local(local, time);
}

bool StampConverter::to_time(const FileStamp& stamp, time_t& time) {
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

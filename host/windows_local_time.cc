// Local time through the system's time zone: the rule of the zone the system is set to (its
// standard and daylight dates) is applied to the given day, both ways alike.

#include "host/local_time.h"

#include <windows.h>

#include <cstdint>

namespace jex {

namespace {

// FILETIME counts 100 ns steps from 1601.
constexpr int64_t TICKS_PER_SECOND = 10000000;
constexpr int64_t SECONDS_1601_TO_1970 = 11644473600LL;

}  // namespace

bool local_time_of(time_t time, struct tm& local) {
  const int64_t seconds = static_cast<int64_t>(time) + SECONDS_1601_TO_1970;
  if (seconds < 0) return false;
  const uint64_t ticks = static_cast<uint64_t>(seconds) * TICKS_PER_SECOND;
  FILETIME universal_file;
  universal_file.dwLowDateTime = static_cast<DWORD>(ticks);
  universal_file.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  SYSTEMTIME universal, there;
  if (!FileTimeToSystemTime(&universal_file, &universal) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &there)) {
    return false;
  }
  local = tm{};
  local.tm_year = there.wYear - 1900;
  local.tm_mon = there.wMonth - 1;
  local.tm_mday = there.wDay;
  local.tm_hour = there.wHour;
  local.tm_min = there.wMinute;
  local.tm_sec = there.wSecond;
  local.tm_wday = there.wDayOfWeek;
  local.tm_isdst = -1;  // not asked for; the fields above are what callers read
  return true;
}

bool time_of_local(const struct tm& local, time_t& time) {
  SYSTEMTIME there{};
  there.wYear = static_cast<WORD>(local.tm_year + 1900);
  there.wMonth = static_cast<WORD>(local.tm_mon + 1);
  there.wDay = static_cast<WORD>(local.tm_mday);
  there.wHour = static_cast<WORD>(local.tm_hour);
  there.wMinute = static_cast<WORD>(local.tm_min);
  there.wSecond = static_cast<WORD>(local.tm_sec);
  SYSTEMTIME universal;
  FILETIME universal_file;
  if (!TzSpecificLocalTimeToSystemTime(nullptr, &there, &universal) ||
      !SystemTimeToFileTime(&universal, &universal_file)) {
    return false;
  }
  const uint64_t ticks =
      (static_cast<uint64_t>(universal_file.dwHighDateTime) << 32) | universal_file.dwLowDateTime;
  time = static_cast<time_t>(static_cast<int64_t>(ticks / TICKS_PER_SECOND) - SECONDS_1601_TO_1970);
  return true;
}

}  // namespace jex

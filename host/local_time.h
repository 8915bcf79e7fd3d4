// Local time from POSIX seconds and back, in the system's own time zone. POSIX hosts ask the C
// library (localtime_r, mktime); Windows asks the system through its own conversions, never
// the C library, whose reading of TZ knows only "EST5EDT"-like rules and so puts a TZ such as
// Europe/Berlin hours off the system's zone.

#pragma once

#include <ctime>

namespace jex {

// The fields of struct tm that localtime_r fills; false when the time has no local form.
bool local_time_of(time_t time, struct tm& local);
// The time of a local date and time (tm_year .. tm_sec of local, each in its range), the
// zone's rule for that day deciding whether daylight time applies; false when there is none.
bool time_of_local(const struct tm& local, time_t& time);

}  // namespace jex

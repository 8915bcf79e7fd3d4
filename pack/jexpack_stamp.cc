// DOS stamps from calendar values and POSIX times, and their written form.

#include "pack/jexpack_stamp.h"

#include <cstdio>

#include "pack/jexpack_text.h"

namespace jex {

// Builds, parses and prints DOS stamps. Both dos_stamp_from_time and parse_stamp end in this
// function, so the checks on the year and on the calendar fields hold for every stamp made here;
// the year goes first to get a message of its own. format_stamp goes the other way and checks
// nothing.
DosStamp make_dos_stamp(int year, int month, int day, int hour, int minute, int second,
                        const std::string& what) {
  if (year < DOS_FIRST_YEAR || year > DOS_LAST_YEAR) {
    throw PackError(what + ": the year " + std::to_string(year) +
                    " is outside the years a DOS date can hold (1980 to 2107); give a fixed" +
                    " stamp instead (--stamp)");
  }
  const DosTime fields{year, month, day, hour, minute, second};
  if (!is_real_dos_time(fields)) throw PackError(what + ": not a real date and time");
  return dos_stamp_of(fields);
}

DosStamp dos_stamp_from_time(time_t seconds, bool local, const std::string& what) {
  struct tm fields {};
  // Both calls return null when the year doesn't fit in a struct tm.
  if ((local ? localtime_r(&seconds, &fields) : gmtime_r(&seconds, &fields)) == nullptr) {
    throw PackError(what + ": the time " + std::to_string(static_cast<long long>(seconds)) +
                    " cannot be converted to a date");
  }
  // A leap second (60) is shown as the last whole second before it.
  return make_dos_stamp(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
                        fields.tm_min, fields.tm_sec > 59 ? 59 : fields.tm_sec, what);
}

DosStamp parse_stamp(const std::string& text, const std::string& what) {
  if (!text.empty() && text[0] == '@') {
    long long seconds = 0;
    int used = 0;
    // The count from %n leaves out the '@', hence the 1 added: "@708604200" gives 9 and has 10
    // characters. Anything after the digits makes the two differ and is refused.
    if (std::sscanf(text.c_str() + 1, "%lld%n", &seconds, &used) != 1 ||
        static_cast<size_t>(used) + 1 != text.size()) {
      throw PackError(what + ": \"" + text + "\" is not a POSIX time (@SECONDS)");
    }
    return dos_stamp_from_time(static_cast<time_t>(seconds), false, what);
  }
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char separator = 0;
  int used = 0;
  // The first %n records the length up to the minutes, the second overwrites it if seconds follow.
  // "1992-06-15 10:30" gives 6 fields and 16 characters, with ":00" 7 and 19; a lone colon at the
  // end leaves 16 against 17 and is refused.
  const int fields = std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d%n:%2d%n", &year, &month, &day,
                                 &separator, &hour, &minute, &used, &second, &used);
  if (fields < 6 || (separator != ' ' && separator != 'T') ||
      static_cast<size_t>(used) != text.size()) {
    throw PackError(what + ": \"" + text +
                    "\" is not a stamp of the form YYYY-MM-DD HH:MM:SS or @SECONDS");
  }
  // Must come before make_dos_stamp, which would quietly take 10:30:01 down to 10:30:00, as it
  // does for POSIX times.
  if (second % 2 != 0) {
    throw PackError(what + ": \"" + text +
                    "\" has odd seconds, and DOS times count in steps of 2 seconds");
  }
  return make_dos_stamp(year, month, day, hour, minute, second, what);
}

std::string format_stamp(DosStamp stamp) {
  const DosTime t = dos_time_of(stamp);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

}  // namespace jex

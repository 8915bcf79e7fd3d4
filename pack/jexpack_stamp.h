// DOS date and time stamps for entries: from calendar values, from a file's modification time
// (local time, as DOS keeps its clock) and from a fixed time for reproducible builds (UTC, so
// the archive does not depend on the builder's time zone).

#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "host/dos_stamp.h"

namespace jex {

// An entry's stamp: the installer's own words (host/dos_stamp.h has their codec).
using DosStamp = FileStamp;

// Throws PackError, naming `what`, for a date DOS cannot hold or an impossible one. Odd seconds
// are kept to the 2-second step below.
DosStamp make_dos_stamp(int year, int month, int day, int hour, int minute, int second,
                        const std::string& what);
// A POSIX time as local time or as UTC.
DosStamp dos_stamp_from_time(time_t seconds, bool local, const std::string& what);

// A stamp written by a person: "YYYY-MM-DD HH:MM:SS" (a 'T' may stand for the blank, seconds
// may be left out) taken as the wall-clock time the installed files show, or "@SECONDS", a POSIX
// time in UTC. Seconds must be even in the first form: DOS counts time in 2-second steps and a
// stamp asked for exactly is either kept exactly or refused.
DosStamp parse_stamp(const std::string& text, const std::string& what);

// "1992-06-15 10:30:00", field by field as stored, whether or not they make a real date.
std::string format_stamp(DosStamp stamp);

}  // namespace jex

#include "host/local_time.h"

namespace jex {

bool local_time_of(time_t time, struct tm& local) {
  return ::localtime_r(&time, &local) != nullptr;
}

bool time_of_local(const struct tm& local, time_t& time) {
  struct tm fields = local;
  fields.tm_isdst = -1;  // the zone's rule for that day decides
  const time_t result = ::mktime(&fields);
  if (result == static_cast<time_t>(-1)) return false;
  time = result;
  return true;
}

}  // namespace jex

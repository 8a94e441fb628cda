/*
 * Takes the calendar fields and the UTC offset from one localtime_r call.
 */
#include "base/local_time.hpp"

namespace zarnik::base {

std::tm localTime(std::time_t secs, long& offset) {
  std::tm tm{};
  localtime_r(&secs, &tm);
  offset = tm.tm_gmtoff;
  return tm;
}

}  // namespace zarnik::base

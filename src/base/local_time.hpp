#pragma once

#include <ctime>

namespace zarnik::base {

// The calendar fields of `secs` in the system's local time zone, and that zone's offset from
// UTC in seconds at that moment.
std::tm localTime(std::time_t secs, long& offset);

}  // namespace zarnik::base

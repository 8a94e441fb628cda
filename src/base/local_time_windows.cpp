#include <time.h>

#include "base/local_time.hpp"

namespace zarnik::base {

std::tm localTime(std::time_t secs, long& offset) {
  std::tm tm{};
  localtime_s(&tm, &secs);
  // The local fields read back as if they were UTC differ from the moment by the offset.
  std::tm copy = tm;
  offset = static_cast<long>(_mkgmtime(&copy) - secs);
  return tm;
}

}  // namespace zarnik::base

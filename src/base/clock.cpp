/*
 * Turns a system clock time into text by splitting it into whole seconds and a nanosecond
 * fraction, with the calendar fields and zone offset coming from `localTime`.
 */
#include "base/clock.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/local_time.hpp"

namespace zarnik::base {

std::string rfc3339(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(ns / 1'000'000'000);
  long frac = static_cast<long>(ns % 1'000'000'000);
  // Division truncates towards zero, so a time before 1970 can leave a negative remainder: -0.25 s
  // becomes second -1 with fraction 750000000.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  long off = 0;
  const std::tm tm = localTime(secs, off);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (frac != 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, ".%09ld", frac);
    std::string f = digits;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  if (off == 0) {
    out += 'Z';
  } else {
    // The sign is printed apart and the rest uses absolute values: -12600 seconds gives "-03:30".
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", off < 0 ? '-' : '+', std::labs(off) / 3600,
                  std::labs(off) % 3600 / 60);
    out += buf;
  }
  return out;
}

}  // namespace zarnik::base

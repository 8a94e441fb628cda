#pragma once

#include <chrono>
#include <string>

namespace zarnik::base {

// RFC 3339 in local time with up to nine fractional digits (trailing zeros dropped) and "Z"
// for a zero offset.
std::string rfc3339(std::chrono::system_clock::time_point t);

}  // namespace zarnik::base

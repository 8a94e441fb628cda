#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace zarnik::server {

using Clock = std::chrono::system_clock;

// A positive span written as numbers with units: "90s", "15m", "12h", "30d", "2w", or a sum such
// as "1h30m". At most 100 years, so that adding it to a time cannot overflow.
std::optional<std::chrono::seconds> parseDuration(std::string_view text);

// An RFC 3339 time ("2025-06-01T12:00:00Z", "2025-06-01T17:00:00.5+05:00"), or a date alone
// ("2025-06-01"), which means the start of that day in UTC.
std::optional<Clock::time_point> parseTime(std::string_view text);

}  // namespace zarnik::server

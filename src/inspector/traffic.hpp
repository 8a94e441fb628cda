#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace zarnik::inspector {

inline constexpr std::size_t kTrafficMinutes = 15;
using MinuteCounts = std::array<std::int64_t, kTrafficMinutes>;

// Requests per wall-clock minute of each tunnel over the last minutes. Kept apart from the
// bounded request list, so that a minute's count stays right after its rows have left it.
class Traffic {
 public:
  using Clock = std::chrono::system_clock;

  void count(const std::string& tunnel, Clock::time_point now);
  // Oldest minute first; the last is the minute of `now`.
  MinuteCounts perMinute(std::string_view tunnel, Clock::time_point now) const;

 private:
  struct Ring {
    MinuteCounts counts{};    // minute m at m % kTrafficMinutes
    std::int64_t latest = 0;  // the newest minute counted
  };

  // Forgets tunnels that have counted nothing for longer than the window: deleted ones too.
  void forget(std::int64_t minute);

  std::map<std::string, Ring, std::less<>> tunnels_;
};

}  // namespace zarnik::inspector

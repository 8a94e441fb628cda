/*
 * Counts requests in one ring of 15 slots per tunnel, a minute's slot being its number modulo 15.
 * Counting drops idle tunnels, then moves the ring up to the current minute; reading changes
 * nothing and reports zero for minutes outside the ring's window.
 */
#include "inspector/traffic.hpp"

#include <algorithm>

namespace zarnik::inspector {

namespace {

constexpr auto kWindow = static_cast<std::int64_t>(kTrafficMinutes);

std::int64_t minuteOf(Traffic::Clock::time_point t) {
  return std::chrono::floor<std::chrono::minutes>(t.time_since_epoch()).count();
}

std::size_t slot(std::int64_t minute) {
  // The second modulo keeps the slot in range for minutes before the epoch: -1 gives 14.
  return static_cast<std::size_t>(((minute % kWindow) + kWindow) % kWindow);
}

// Whether the ring still holds `minute`.
bool inWindow(std::int64_t latest, std::int64_t minute) {
  return minute <= latest && minute > latest - kWindow;
}

}  // namespace

void Traffic::count(const std::string& tunnel, Clock::time_point now) {
  const std::int64_t m = minuteOf(now);
  forget(m);
  const auto [it, added] = tunnels_.try_emplace(tunnel);
  Ring& r = it->second;
  if (added) r.latest = m;
  // Slots being entered still hold counts from 15 minutes earlier, so they are zeroed first: going
  // from minute 100 to 103 clears slots 11, 12 and 13.
  for (; r.latest < m; ++r.latest) r.counts[slot(r.latest + 1)] = 0;
  if (inWindow(r.latest, m))
    ++r.counts[slot(m)];  // a clock set back past the window counts nowhere
}

MinuteCounts Traffic::perMinute(std::string_view tunnel, Clock::time_point now) const {
  MinuteCounts out{};
  const auto it = tunnels_.find(tunnel);
  if (it == tunnels_.end()) return out;
  const Ring& r = it->second;
  const std::int64_t m = minuteOf(now);
  for (std::size_t i = 0; i < kTrafficMinutes; ++i) {
    const std::int64_t minute = m - kWindow + 1 + static_cast<std::int64_t>(i);
    if (inWindow(r.latest, minute)) out[i] = r.counts[slot(minute)];
  }
  return out;
}

void Traffic::forget(std::int64_t minute) {
  std::erase_if(tunnels_, [minute](const auto& t) { return minute - t.second.latest >= kWindow; });
}

}  // namespace zarnik::inspector

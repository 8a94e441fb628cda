/*
 * Turns durations and times typed by people into chrono values, and gives nullopt for text that
 * does not fit as a whole. Durations are summed number by number under a fixed ceiling. Times are
 * read at fixed positions, where digits() also serves as the length check, and are then moved to
 * UTC by their offset.
 */
#include "server/time_text.hpp"

#include <charconv>
#include <cstdint>

namespace zarnik::server {

namespace {

using std::chrono::seconds;

// Counts 366 days to a year, so the ceiling is 36,600 days or 3,162,240,000 seconds.
constexpr seconds kLongest = std::chrono::hours(24 * 366 * 100);

seconds unitOf(char c) {
  switch (c) {
    case 's':
      return seconds(1);
    case 'm':
      return std::chrono::minutes(1);
    case 'h':
      return std::chrono::hours(1);
    case 'd':
      return std::chrono::hours(24);
    case 'w':
      return std::chrono::hours(24 * 7);
    default:
      // Zero marks an unknown unit, and parseDuration must test for it before dividing.
      return seconds(0);
  }
}

// The number written by exactly `n` digits at `pos`, or -1.
int digits(std::string_view s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return -1;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

std::optional<std::chrono::sys_days> parseDate(std::string_view s) {
  const int y = digits(s, 0, 4), m = digits(s, 5, 2), d = digits(s, 8, 2);
  // The digit checks come first: once the day at positions 8 and 9 has been read, s[4] and s[7]
  // are known to exist.
  if (y < 0 || m < 0 || d < 0 || s[4] != '-' || s[7] != '-') return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(y),
                                         std::chrono::month(static_cast<unsigned>(m)),
                                         std::chrono::day(static_cast<unsigned>(d))};
  // Refuses dates that are not in the calendar, such as 2025-02-30.
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date);
}

// "Z" or "+HH:MM" / "-HH:MM": the zone's distance east of UTC.
std::optional<seconds> parseOffset(std::string_view s) {
  if (s == "Z" || s == "z") return seconds(0);
  const int h = digits(s, 1, 2), m = digits(s, 4, 2);
  if (s.size() != 6 || (s[0] != '+' && s[0] != '-') || s[3] != ':' || h < 0 || h > 23 || m < 0 ||
      m > 59) {
    return std::nullopt;
  }
  const seconds off = std::chrono::hours(h) + std::chrono::minutes(m);
  return s[0] == '-' ? -off : off;
}

}  // namespace

std::optional<seconds> parseDuration(std::string_view text) {
  seconds total(0);
  if (text.empty()) return std::nullopt;
  while (!text.empty()) {
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    const std::size_t used = static_cast<std::size_t>(end - text.data());
    // from_chars accepts a minus sign, hence the check for n < 0. A number that ends the text has
    // no unit, so "90" is refused.
    if (ec != std::errc() || n < 0 || used == text.size() || n > kLongest.count()) {
      return std::nullopt;
    }
    const seconds unit = unitOf(text[used]);
    // Compares by division before adding, so the total never passes kLongest: "5228w" fits into
    // 36,600 days, "5229w" does not.
    if (unit == seconds(0) || n > (kLongest - total) / unit) return std::nullopt;
    total += n * unit;
    text.remove_prefix(used + 1);
  }
  // Refuses "0s" and other sums of nothing.
  if (total <= seconds(0)) return std::nullopt;
  return total;
}

std::optional<Clock::time_point> parseTime(std::string_view text) {
  const auto day = parseDate(text.substr(0, 10));
  if (!day) return std::nullopt;
  if (text.size() == 10) return Clock::time_point(*day);
  const char sep = text.size() > 10 ? text[10] : '\0';
  const int h = digits(text, 11, 2), m = digits(text, 14, 2), s = digits(text, 17, 2);
  // The order matters: s is -1 unless the text has at least 19 characters, so text[13] and
  // text[16] are read only when they exist.
  if ((sep != 'T' && sep != 't' && sep != ' ') || h < 0 || h > 23 || m < 0 || m > 59 || s < 0 ||
      s > 59 || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  std::size_t pos = 19;
  std::chrono::nanoseconds frac(0);
  if (pos < text.size() && text[pos] == '.') {
    const std::size_t first = ++pos;
    std::int64_t scale = 100'000'000;
    // Each digit is worth a tenth of the one before: ".5" adds 500,000,000 ns. After nine digits
    // scale is 0, so further digits are accepted but add nothing.
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, scale /= 10) {
      frac += std::chrono::nanoseconds((text[pos] - '0') * scale);
    }
    if (pos == first) return std::nullopt;
  }
  const auto offset = parseOffset(text.substr(pos));
  if (!offset) return std::nullopt;
  // The offset is east of UTC, so it is subtracted: 17:00:00.5+05:00 becomes 12:00:00.5 UTC.
  const auto local = *day + std::chrono::hours(h) + std::chrono::minutes(m) + seconds(s);
  return std::chrono::time_point_cast<Clock::duration>(local - *offset + frac);
}

}  // namespace zarnik::server

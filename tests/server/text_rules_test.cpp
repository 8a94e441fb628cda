// The small languages an operator writes in: durations, times, names and domains.
#include <gtest/gtest.h>

#include "server/names.hpp"
#include "server/time_text.hpp"

namespace zarnik::server {
namespace {

using namespace std::chrono;

// A number needs a unit, and parts add up, so "1h30m" is 90 minutes. Signs and spaces are refused
// even inside a later part, as in "1h-30m", and so is a total of zero. The limit applies to the
// sum: 36500d still passes.
TEST(ServerTextRulesTest, Durations) {
  const struct {
    std::string text;
    std::optional<seconds> span;
  } cases[] = {
      {"90s", seconds(90)},
      {"15m", minutes(15)},
      {"12h", hours(12)},
      {"30d", hours(24 * 30)},
      {"2w", hours(24 * 14)},
      {"1h30m", minutes(90)},
      {"36500d", hours(24 * 36500)},
      {"", std::nullopt},
      {"0s", std::nullopt},
      {"5", std::nullopt},
      {"m", std::nullopt},
      {"5y", std::nullopt},
      {"-5m", std::nullopt},
      {"1h-30m", std::nullopt},
      {"+5m", std::nullopt},
      {"5 m", std::nullopt},
      {"36700d", std::nullopt},                 // over 100 years
      {"99999999999999999999s", std::nullopt},  // beyond 64 bits
      {"3000000000w3000000000w", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseDuration(c.text), c.span) << c.text;
}

TEST(ServerTextRulesTest, Times) {
  // Midnight UTC, which the offset cases also have to reach: 05:00 at +05:00 is five hours less,
  // and 19:30 on the 30th at -04:30 is four and a half hours more.
  const Clock::time_point day = Clock::time_point(sys_days(year(2026) / 1 / 31));
  const struct {
    std::string text;
    std::optional<Clock::time_point> time;
  } cases[] = {
      {"2026-01-31", day},
      {"2026-01-31T00:00:00Z", day},
      {"2026-01-31t10:20:30z", day + hours(10) + minutes(20) + seconds(30)},
      {"2026-01-31 05:00:00+05:00", day},
      {"2026-01-30T19:30:00-04:30", day},
      {"2026-01-31T00:00:00.25Z", day + milliseconds(250)},
      {"2026-01-31T00:00:00.123456789Z", day + nanoseconds(123456789)},
      {"2026-02-30", std::nullopt},
      {"2026-13-01", std::nullopt},
      {"2026-1-31", std::nullopt},
      {"2026-01-31T24:00:00Z", std::nullopt},
      {"2026-01-31T00:00:00", std::nullopt},  // no zone
      {"2026-01-31T00:00:00.Z", std::nullopt},
      {"2026-01-31T00:00Z", std::nullopt},
      {"2026-01-31T00:00:00+0500", std::nullopt},
      {"2026-01-31Tx", std::nullopt},
      {"tomorrow", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseTime(c.text), c.time) << c.text;
}

// A name has 1 to 40 characters, so both sides of the upper limit are tried.
TEST(ServerTextRulesTest, NamesAndDomains) {
  EXPECT_TRUE(validName("blog-2"));
  EXPECT_TRUE(validName(std::string(40, 'a')));
  for (const std::string& bad :
       std::vector<std::string>{"", "Blog", "my_blog", "a.b", std::string(41, 'a')}) {
    EXPECT_FALSE(validName(bad)) << bad;
  }
  // A domain may be a single label. Each label is checked by itself: no empty one, no dash at
  // either end, and 64 characters are too many.
  for (const std::string good : {"localhost", "tunnel.example.com", "a-1.b2.example"}) {
    EXPECT_TRUE(validDomain(good)) << good;
  }
  for (const std::string& bad :
       std::vector<std::string>{"", "Example.com", "-a.example", "a-.example", "a..example",
                                "example.com.", "a_b.example", std::string(64, 'a') + ".example"}) {
    EXPECT_FALSE(validDomain(bad)) << bad;
  }
  // The domain counts as under itself. Otherwise the match must begin at a dot:
  // "mytunnel.example.com" ends with the same text but is a different name.
  EXPECT_TRUE(isUnder("shop.tunnel.example.com", "tunnel.example.com"));
  EXPECT_TRUE(isUnder("tunnel.example.com", "tunnel.example.com"));
  EXPECT_FALSE(isUnder("mytunnel.example.com", "tunnel.example.com"));
  EXPECT_FALSE(isUnder("example.com", "tunnel.example.com"));
}

}  // namespace
}  // namespace zarnik::server

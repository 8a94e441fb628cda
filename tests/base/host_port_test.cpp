/*
 * Checks splitting an address into host and port and joining them again. Brackets keep the colons
 * of an IPv6 host apart from the one before the port; splitting drops them and joining puts them
 * back.
 */
#include "base/host_port.hpp"

#include <gtest/gtest.h>

namespace zarnik::base {
namespace {

TEST(HostPort, SplitsAtTheLastColonAndKeepsBracketedColons) {
  // The colon is required, but either side of it may be empty: ":8080" and "host:" are accepted,
  // "localhost" is not.
  const struct {
    std::string_view address;
    bool ok;
    std::string_view host;
    std::string_view port;
  } cases[] = {
      {"localhost:3000", true, "localhost", "3000"},
      {":8080", true, "", "8080"},
      {"[::1]:443", true, "::1", "443"},
      {"[fe80::1%eth0]:80", true, "fe80::1%eth0", "80"},
      {"host:", true, "host", ""},
      {"localhost", false, "", ""},
      {"::1:80", false, "", ""},     // colons outside brackets
      {"[::1]x:80", false, "", ""},  // text between the bracket and the colon
      {"[::1:80", false, "", ""},    // an open bracket
      {"a]b:80", false, "", ""},     // a stray bracket
      {"host:8[0]", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto got = splitHostPort(c.address);
    ASSERT_EQ(got.has_value(), c.ok);
    if (!got) continue;
    EXPECT_EQ(got->host, c.host);
    EXPECT_EQ(got->port, c.port);
    // The host ::1 with port 443 is joined as [::1]:443, which must split into ::1 again.
    EXPECT_EQ(splitHostPort(joinHostPort(got->host, got->port))->host, c.host) << "round trip";
  }
}

TEST(HostPort, JoinsWithBracketsOnlyForHostsWithColons) {
  EXPECT_EQ(joinHostPort("example.com", "443"), "example.com:443");
  EXPECT_EQ(joinHostPort("::1", "80"), "[::1]:80");
}

}  // namespace
}  // namespace zarnik::base

/*
 * Checks with tables of addresses how parseServer splits or refuses a server address, and which
 * host texts isLocal takes for loopback.
 */
#include <gtest/gtest.h>

#include "coded.hpp"
#include "tunnel/server_address.hpp"

namespace zarnik::tunnel {
namespace {

// Expected for well-formed http addresses whose host isLocal does not accept.
constexpr const char* kHttps = "serverNotHttps";

TEST(ParseServer, AcceptsHttpsAndLocalHttpOnly) {
  const struct {
    const char* text;
    const char* error;  // empty: accepted
    const char* hostPort;
  } cases[] = {
      {"https://tunnel.example.com:8443/some/path?q=1", "", "tunnel.example.com:8443"},
      {"HTTPS://Tunnel.Example.com", "", "Tunnel.Example.com"},
      {"http://127.0.0.5:8080", "", "127.0.0.5:8080"},
      {"http://[::1]:8080", "", "[::1]:8080"},
      {"http://localhost", "", "localhost"},
      {"http://LOCALHOST:80", kHttps, ""},
      {"http://app.localhost", kHttps, ""},
      {"http://192.168.1.10", kHttps, ""},
      {"http://tunnel.example.com", kHttps, ""},
      {"tunnel.example.com", R"(badServerAddress("tunnel.example.com"))", ""},
      {"localhost:8080", R"(badServerAddress("localhost:8080"))", ""},
      {"ftp://x.example", R"(badServerAddress("ftp://x.example"))", ""},
      {"https://", R"(badServerAddress("https://"))", ""},
      {"https://:443", R"(badServerAddress("https://:443"))", ""},
      {"", R"(badServerAddress(""))", ""},
      {"https://a b", R"(badServerAddress("https://a b"))", ""},
  };
  for (const auto& c : cases) {
    const auto a = parseServer(c.text);
    // An accepted address has an empty error, whose coded text is "" as in the table.
    EXPECT_EQ(zarnik::testing::coded(a.error()), c.error) << c.text;
    EXPECT_EQ(a ? a->hostPort : "", c.hostPort) << c.text;
  }
}

TEST(ParseServer, KeepsSchemeHostAndPortApart) {
  // The scheme comes out in lower case, and the host loses the brackets that hostPort keeps.
  const auto a = parseServer("HTTP://[::1]:9/x");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->scheme, "http");
  EXPECT_EQ(a->host, "::1");
  EXPECT_EQ(a->port, "9");
}

TEST(IsLocal, OnlyLoopback) {
  for (const char* yes : {"localhost", "127.0.0.1", "127.255.0.9", "::1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(isLocal(yes)) << yes;
  }
  for (const char* no :
       {"LOCALHOST", "a.localhost", "10.0.0.1", "::2", "0.0.0.0", "", "128.0.0.1"}) {
    EXPECT_FALSE(isLocal(no)) << no;
  }
}

}  // namespace
}  // namespace zarnik::tunnel

/*
 * Checks how a tunnel's target becomes an address to dial, how its fields are normalised and
 * validated, and how it goes to and from JSON. The tests are mostly tables. Errors are compared as
 * text through coded(), where an empty string means no error, and whole tunnels are compared as
 * JSON, so one comparison covers the fields that are written.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "agent/tunnel.hpp"
#include "base/json.hpp"
#include "coded.hpp"
#include "temp_dir.hpp"

namespace zarnik::agent {
namespace {

// A bare number gets "localhost:" in front, and the error shows the text after that step: "70000"
// is reported as "localhost:70000". Anything else must already be host and port, so "localhost" is
// reported unchanged. Ports run from 1 to 65535 and must be digits, and an IPv6 host needs its
// brackets.
TEST(DialAddress, TurnsTargetsIntoDialableAddresses) {
  const struct {
    const char* target;
    const char* address;  // empty: refused
    const char* error;
  } cases[] = {
      {"3000", "localhost:3000", ""},
      {"127.0.0.1:8080", "127.0.0.1:8080", ""},
      {"[::1]:8080", "[::1]:8080", ""},
      {":3000", ":3000", ""},
      {"65535", "localhost:65535", ""},
      {"0", "", R"(badPort("localhost:0"))"},
      {"70000", "", R"(badPort("localhost:70000"))"},
      {"-5", "", R"(badPort("localhost:-5"))"},
      {"localhost", "", R"(badPort("localhost"))"},
      {"http://localhost:3000", "", R"(badPort("http://localhost:3000"))"},
      {"::1:8080", "", R"(badPort("::1:8080"))"},
      {"host:http", "", R"(badPort("host:http"))"},
      {"a\"b:x", "", R"(badPort("a\"b:x"))"},
  };
  for (const auto& c : cases) {
    const auto address = dialAddress(c.target);
    // The error is read on success as well and must then come out as an empty string.
    EXPECT_EQ(zarnik::testing::coded(address.error()), c.error) << c.target;
    EXPECT_EQ(address ? *address : "", c.address) << c.target;
  }
}

using namespace std::string_literals;

// The tunnel members are listed in order: id, kind, target, name, domain, port, auth, host, auto
// and the text of an unknown kind. Members left out at the end keep their defaults, so a row stops
// at the last one it needs.
struct CheckCase {
  Tunnel in;
  std::string error;
  Tunnel want;  // compared only when there is no error
};

// Fields that a kind does not use are cleared, not refused: http and folder drop the port, tcp
// drops name, domain, auth and host. A domain wins over a name, so "app" with " Shop.Example "
// leaves only "shop.example". Names and domains are lowered and trimmed.
TEST(Tunnel, CheckNormalisesAndValidates) {
  testing::TempDir dir;
  // A plain file as the target must give the same error as a path that does not exist.
  dir.write("file.txt", "x");
  const std::string& folder = dir.path();
  // For tcp, port 0 means none was asked for, 65535 passes, and 65536 and -1 are refused. Auth
  // needs text on both sides of a colon; "u:p:q" is kept whole. The s suffix keeps a NUL inside
  // the string, where a plain literal would end at it. In the last row the NULs sit in fields tcp
  // clears, so no error comes.
  const CheckCase cases[] = {
      {{"i", TunnelKind::http, " 3000 "}, "", {"i", TunnelKind::http, "3000"}},
      {{"i", TunnelKind::http, "3000", " MyApp ", "", 8080},
       "",
       {"i", TunnelKind::http, "3000", "myapp"}},
      {{"i", TunnelKind::http, "3000", "app", " Shop.Example "},
       "",
       {"i", TunnelKind::http, "3000", "", "shop.example"}},
      {{"i", TunnelKind::http, "3000", "", "", 0, "u:p:q", " h "},
       "",
       {"i", TunnelKind::http, "3000", "", "", 0, "u:p:q", "h"}},
      {{"i", TunnelKind::http, "3000", "", "", 0, "u:"},
       "authIncomplete",
       {}},
      {{"i", TunnelKind::http, "3000", "", "", 0, ":p"},
       "authIncomplete",
       {}},
      {{"i", TunnelKind::http, "3000", "", "", 0, "up"},
       "authIncomplete",
       {}},
      {{"i", TunnelKind::other, "3000", "", "", 0, "", "", false, "HTTP"},
       R"(badKind("HTTP"))",
       {}},
      {{"i", TunnelKind::other, "3000"}, R"(badKind(""))", {}},
      {{"i", TunnelKind::tcp, "22", "n", "d", 65535, "u:p", "h", true},
       "",
       {"i", TunnelKind::tcp, "22", "", "", 65535, "", "", true}},
      {{"i", TunnelKind::tcp, "22", "", "", 65536}, "badPublicPort", {}},
      {{"i", TunnelKind::tcp, "22", "", "", -1}, "badPublicPort", {}},
      {{"i", TunnelKind::tcp, "0"}, R"(badPort("localhost:0"))", {}},
      {{"i", TunnelKind::folder, "relative/dir"}, "folderNotAbsolute", {}},
      {{"i", TunnelKind::folder, folder + "/file.txt"},
       "folderNotFound(" + folder + "/file.txt" + ")",
       {}},
      {{"i", TunnelKind::folder, folder + "/missing"},
       "folderNotFound(" + folder + "/missing" + ")",
       {}},
      {{"i", TunnelKind::folder, " " + folder + " ", "Docs", "", 9},
       "",
       {"i", TunnelKind::folder, folder, "docs"}},
      // pasted with the spaces of other scripts
      {{"i", TunnelKind::http, "\u00A03000\u3000", "\uFEFFMyApp\u00A0", "", 0, "", "\u2009h\u202F"},
       "",
       {"i", TunnelKind::http, "3000", "myapp", "", 0, "", "h"}},
      {{"i", TunnelKind::folder, "\u00A0" + folder + "\u00A0"},
       "",
       {"i", TunnelKind::folder, folder}},
      // a NUL would cut the text short where the system reads it
      {{"i", TunnelKind::folder, folder + "\0/etc"s}, "folderNotFound(" + folder + "\0/etc"s + ")", {}},
      {{"i", TunnelKind::http, "127.0.0.1\0evil:3000"s},
       R"(badPort("127.0.0.1\x00evil:3000"))",
       {}},
      {{"i", TunnelKind::tcp, "22\0"s}, R"(badPort("22\x00"))", {}},
      {{"i", TunnelKind::http, "3000", "my\0app"s},
       "badName",
       {}},
      {{"i", TunnelKind::folder, folder, "", "shop\0.example"s},
       R"(domainNotAssigned("shop\x00.example"))",
       {}},
      {{"i", TunnelKind::http, "3000", "", "", 0, "", "h\0.example"s},
       "badHost",
       {}},
      {{"i", TunnelKind::http, "3000", "", "", 0, "u:p\0"s},
       "authIncomplete",
       {}},
      {{"i", TunnelKind::tcp, "22", "n\0"s, "d\0"s, 0, "u:\0"s, "\0"s},
       "",
       {"i", TunnelKind::tcp, "22"}},
  };
  for (const auto& c : cases) {
    // check() rewrites the tunnel in place, so it works on a copy and the row stays intact for the
    // messages.
    Tunnel t = c.in;
    EXPECT_EQ(zarnik::testing::coded(t.check()), c.error) << kindText(c.in) << " " << c.in.target;
    if (!c.error.empty()) continue;
    // A name or port that should have been cleared would appear as an extra key and fail this
    // comparison.
    EXPECT_EQ(base::encodeAPI(toJSON(t)), base::encodeAPI(toJSON(c.want))) << c.in.target;
  }
}

// The keys id, kind and target are written in every case; the others appear only when they hold
// something. The expected text ends in a newline because encodeAPI adds one.
TEST(Tunnel, JsonWritesKeysInOrderAndOmitsEmptyOnes) {
  EXPECT_EQ(base::encodeAPI(toJSON(Tunnel{"abcd2345", TunnelKind::http, "3000"})),
            R"({"id":"abcd2345","kind":"http","target":"3000"})"
            "\n");
  EXPECT_EQ(
      base::encodeAPI(toJSON(Tunnel{"i", TunnelKind::tcp, "22", "n", "d", 5, "a:b", "h", true})),
      R"({"id":"i","kind":"tcp","target":"22","name":"n","domain":"d","port":5,)"
      R"("auth":"a:b","host":"h","auto":true})"
      "\n");
  // The keys match despite their letter case, but a port given as a string is refused, not
  // converted to a number.
  EXPECT_FALSE(tunnelFromJSON(base::parseJSON(R"({"Kind":"tcp","PORT":"80"})").value()));
}

// Reading and writing go by the same keys: what was read is written back as it was, a kind the
// program does not know included; keys in other letter case are read too.
TEST(Tunnel, JsonReadsWhatItWritesBack) {
  // Port 0 and auto false are the empty values, so they are read and then left out on writing. A
  // missing id or kind comes back as an empty string, since those keys are not omitted.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"id":"i","kind":"tcp","target":"22","port":5,"auto":true})",
       R"({"id":"i","kind":"tcp","target":"22","port":5,"auto":true})"},
      {R"({"id":"i","kind":"folder","target":"/d","name":"n","auth":"a:b","host":"h"})",
       R"({"id":"i","kind":"folder","target":"/d","name":"n","auth":"a:b","host":"h"})"},
      {R"({"id":"i","kind":"HTTP","target":"80","domain":"d"})",
       R"({"id":"i","kind":"HTTP","target":"80","domain":"d"})"},
      {R"({"ID":"i","KIND":"http","Target":"80","Name":"n","PORT":0,"Auto":false})",
       R"({"id":"i","kind":"http","target":"80","name":"n"})"},
      {R"({"target":"80"})", R"({"id":"","kind":"","target":"80"})"},
  };
  for (const auto& c : cases) {
    const auto t = tunnelFromJSON(base::parseJSON(c.in).value());
    ASSERT_TRUE(t) << c.in << ": " << t.error();
    // encodeCompact adds no newline, unlike encodeAPI.
    EXPECT_EQ(base::encodeCompact(toJSON(*t)), c.out) << c.in;
  }
}

}  // namespace
}  // namespace zarnik::agent

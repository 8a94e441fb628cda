// The configuration file: every key read into its place, and every fault reported at its line.
#include <gtest/gtest.h>

#include "server/config.hpp"
#include "temp_dir.hpp"

namespace zarnik::server {
namespace {

using zarnik::testing::TempDir;

// Keeps the order in which the loader gave the problems, so tests can compare the whole vector and
// notice a missing, extra or misplaced entry.
std::vector<std::string> described(const Problems& problems) {
  std::vector<std::string> out;
  for (const Problem& p : problems) out.push_back(describe(p));
  return out;
}

class ServerConfigTest : public ::testing::Test {
 protected:
  // Each call writes the same file name, so one test can load many texts in turn while the path at
  // the front of every expected problem stays the same.
  Checked<Config> load(const std::string& text) {
    dir_.write("server.toml", text);
    return loadConfig(dir_.file("server.toml"));
  }
  // The problems of `text`, named as the operator sees them.
  std::vector<std::string> problems(const std::string& text) {
    const auto c = load(text);
    // A text that loads yields an empty vector, so a fault the loader overlooked shows up as a
    // failed comparison and error() is called only on a failed result.
    return c ? std::vector<std::string>{} : described(c.error());
  }
  // For example, at(2, "x") gives the path of server.toml followed by ":2: x".
  std::string at(int line, const std::string& rest) const {
    return dir_.file("server.toml") + ":" + std::to_string(line) + ": " + rest;
  }

  TempDir dir_;
};

TEST_F(ServerConfigTest, TheExampleFileSetsEveryKeyToItsDefault) {
  // Ties the shipped example to the defaults in Config: changing a default on one side without the
  // other fails here.
  const auto example = loadConfig(ZARNIK_EXAMPLE_CONFIG);
  // The streamed message is evaluated only when the assertion fails, so error() is not touched on
  // a good result.
  ASSERT_TRUE(example) << described(example.error()).front();
  EXPECT_EQ(*example, Config{});
  // An empty text is valid too, which means no key is mandatory and each one left out keeps its
  // default.
  const auto empty = load("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Config{});
}

TEST_F(ServerConfigTest, EveryKeyReachesItsField) {
  // Both files have to exist before the load, because a certificate that cannot be read is itself
  // a problem. Their relative names work since state_dir below is this same directory.
  dir_.write("site.pem", "cert");
  dir_.write("site.key", "key");
  // The raw string is broken twice to splice in values made at run time: the temporary directory,
  // and a digest of 64 'a' characters, which satisfies the rule of 64 lower-case hexadecimal
  // digits.
  const auto c = load(R"(
domain = "tunnel.example.com"
state_dir = ")" + dir_.path() +
                      R"("
accounts_file = "/etc/zarnik/accounts.json"
[listen]
http = "127.0.0.1:8080"
https = "[::1]:8443"
control = "127.0.0.1:9443"
redirect_to_https = true
[admin]
listen = ""
token_sha256 = ")" + std::string(64, 'a') +
                      R"("
[[tls.certificates]]
cert = "site.pem"
key = "site.key"
[tls.acme]
enabled = true
directory = "https://127.0.0.1:14000/dir"
email = "ops@example.com"
client = "uacme"
challenge_dir = "/srv/challenges"
[tcp]
host = "127.0.0.1"
port_from = 20000
port_to = 20099
[names]
reserved = ["home"]
banned = ["login", "paypal"]
[limits]
tunnels = 3
streams_per_tunnel = 50
bytes_per_second = 1000
requests_per_minute = 60
tcp_ports = 0
[server_limits]
sessions = 5
visitor_connections = 7
head_bytes = 2048
idle_timeout = "1h30m"
handshake_timeout = "3s"
)");
  ASSERT_TRUE(c) << described(c.error()).front();
  // The expected value is built by hand and compared as a whole, so a key stored in the wrong
  // field fails even if its own field happens to look right.
  Config want;
  want.domain = "tunnel.example.com";
  want.stateDir = dir_.path();
  want.accountsFile = "/etc/zarnik/accounts.json";
  // These lists fill members by position, so reordering the members of the structs in the
  // configuration means reordering the values here.
  want.listen = {"127.0.0.1:8080", "[::1]:8443", "127.0.0.1:9443", true};
  want.admin = {"", std::string(64, 'a')};
  want.tls = {{{"site.pem", "site.key"}},
              {true, "https://127.0.0.1:14000/dir", "ops@example.com", AcmeClient::uacme,
               "/srv/challenges"}};
  want.tcp = {"127.0.0.1", 20000, 20099};
  want.names = {{"home"}, {"login", "paypal"}};
  want.limits = {3, 50, 1000, 60, 0};
  // The text "1h30m" has to arrive as 90 minutes, the sum of its two parts.
  want.serverLimits = {5, 7, 2048, std::chrono::minutes(90), std::chrono::seconds(3)};
  EXPECT_EQ(*c, want);
  // A relative name is resolved under state_dir, while an absolute one is returned unchanged.
  EXPECT_EQ(statePath(*c, "site.pem"), dir_.file("site.pem"));
  EXPECT_EQ(statePath(*c, "/abs/x"), "/abs/x");
}

TEST_F(ServerConfigTest, EachFaultIsNamedAtItsLineAndKey) {
  const struct {
    std::string text;
    // It starts with the line number, except for the clash between admin.listen and listen.http:
    // that text never sets admin.listen, so its default is what collides and there is no line to
    // name. That entry starts with a space instead.
    std::string problem;  // after "FILE:"
  } cases[] = {
      {"\n\ncolour = 1", "3: colour: unknown key"},
      {"[listen]\nhtps = \"0.0.0.0:443\"", "2: listen.htps: unknown key"},
      {"[limits]\ntunnels = -1", "2: limits.tunnels: must be a positive integer"},
      {"[limits]\ntunnels = 0", "2: limits.tunnels: must be a positive integer"},
      {"[limits]\ntcp_ports = -1", "2: limits.tcp_ports: must be zero or a positive integer"},
      {"[limits]\ntunnels = \"5\"", "2: limits.tunnels: must be an integer, not a text"},
      {"[limits]\ntunnels = 2.5", "2: limits.tunnels: must be an integer, not a fraction"},
      {"limits = 3", "1: limits: must be a table, not an integer"},
      {"[tcp]\nport_from = 3000\nport_to = 2000", "2: tcp.port_from: must not be above port_to"},
      {"[tcp]\nport_from = 3000", "1: tcp.port_to: must be set with the other end of the range"},
      {"[tcp]\nport_from = 1\nport_to = 70000",
       "3: tcp.port_to: must be a port from 1 to 65535 (0 and 0 turn TCP tunnels off)"},
      {"[tcp]\nhost = \"example.com\"", "2: tcp.host: must be an IP address"},
      {"[listen]\nhttp = \"0.0.0.0:65536\"",
       "2: listen.http: must be HOST:PORT with an IP address and a port from 1 to 65535, such "
       "as 0.0.0.0:80 or [::]:443"},
      {"[listen]\nhttp = \"localhost:80\"",
       "2: listen.http: must be HOST:PORT with an IP address and a port from 1 to 65535, such "
       "as 0.0.0.0:80 or [::]:443"},
      {"[listen]\nhttp = \"0.0.0.0\"",
       "2: listen.http: must be HOST:PORT with an IP address and a port from 1 to 65535, such "
       "as 0.0.0.0:80 or [::]:443"},
      {"[listen]\nhttp = \"127.0.0.1:9090\"", " admin.listen: is the same address as listen.http"},
      {"[listen]\nhttp = \"\"", "1: listen: needs listen.http or listen.https"},
      {"[listen]\nhttps = \"0.0.0.0:443\"",
       "2: listen.https: needs tls.certificates or tls.acme.enabled"},
      {"[listen]\nredirect_to_https = true", "2: listen.redirect_to_https: needs listen.https"},
      {"[admin]\ntoken_sha256 = \"secret\"",
       "2: admin.token_sha256: must be 64 hexadecimal digits in lower case (sha256sum prints "
       "them)"},
      {"domain = \"Example.com\"",
       "1: domain: must be a host name in lower case, such as tunnel.example.com"},
      {"state_dir = \"var/lib\"", "1: state_dir: must be an absolute path"},
      {"[tls.acme]\nenabled = true", "1: tls.acme.email: is needed when ACME is enabled"},
      {"[tls.acme]\nclient = \"certbot\"", "2: tls.acme.client: must be \"lego\" or \"uacme\""},
      {"[tls.acme]\ndirectory = \"http://ca.example/dir\"",
       "2: tls.acme.directory: must be an https:// address"},
      {"[tls]\ncertificates = [{ cert = \"/no/such.pem\", key = \"/dev/null\" }]",
       "2: tls.certificates[0].cert: cannot read /no/such.pem: No such file or directory"},
      {"[[tls.certificates]]\ncert = \"/dev/null\"",
       "1: tls.certificates[0].key: a certificate needs both cert and key files"},
      {"[tls]\ncertificates = [\"a.pem\"]", "2: tls.certificates[0]: must be a table, not a text"},
      {"[names]\nbanned = [\"ok\", 3]", "2: names.banned[1]: must be a text, not an integer"},
      {"[names]\nbanned = [\"Paypal\"]",
       "2: names.banned: \"Paypal\" must be a name of a-z, 0-9 and '-', up to 40 characters"},
      {"[server_limits]\nidle_timeout = \"5 minutes\"",
       "2: server_limits.idle_timeout: must be a duration such as \"30s\", \"5m\", \"12h\" or "
       "\"7d\""},
      {"[server_limits]\nhead_bytes = 100", "2: server_limits.head_bytes: must be at least 1024"},
      {"[server_limits]\nhead_bytes = 2000000",
       "2: server_limits.head_bytes: must be at most 1048576 (1 MiB)"},
      {"[limits]\ntunnels = 1\n[limits]",
       "3: Error while parsing table header: cannot redefine existing table 'limits'"},
      {"a = [\n1,\n", "2: Error while parsing array: encountered end-of-file"},
  };
  for (const auto& c : cases) {
    // The comparison is with a vector of exactly one entry, so a fault must not drag others behind
    // it: tunnels = "5" is reported for its type alone and not for its range as well.
    EXPECT_EQ(problems(c.text),
              std::vector<std::string>{dir_.file("server.toml") + ":" + c.problem})
        << c.text;
  }
}

TEST_F(ServerConfigTest, EveryProblemIsReportedInLineOrder) {
  EXPECT_EQ(problems("[tcp]\nport_from = 9\nport_to = 1\n[limits]\ntunnels = 0\n"
                     "bytes_per_second = \"fast\"\n[listen]\nhttp = \"nowhere\"\nextra = 1\n"),
            (std::vector<std::string>{
                at(2, "tcp.port_from: must not be above port_to"),
                at(5, "limits.tunnels: must be a positive integer"),
                at(6, "limits.bytes_per_second: must be an integer, not a text"),
                at(8,
                   "listen.http: must be HOST:PORT with an IP address and a port from 1 to "
                   "65535, such as 0.0.0.0:80 or [::]:443"),
                at(9, "listen.extra: unknown key"),
            }));
}

TEST_F(ServerConfigTest, AnUnreadableFileIsOneProblem) {
  // Nothing has written this file, so the load fails before there is any text to parse, and the
  // expected problem has a path but no line number.
  const auto c = loadConfig(dir_.file("missing.toml"));
  ASSERT_FALSE(c);
  EXPECT_EQ(described(c.error()),
            std::vector<std::string>{dir_.file("missing.toml") +
                                     ": cannot read: No such file or directory"});
}

}  // namespace
}  // namespace zarnik::server

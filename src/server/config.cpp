/*
 * Loads the TOML configuration and checks it as a whole. `loadConfig` parses the text, `readTop`
 * walks the sections into a `Config` that starts from its default values, and `checkWhole` then
 * applies the rules that span sections. The readers record a problem and go on, so one run can
 * report many mistakes, while an unreadable or unparsable file ends at once with a single problem.
 * A `Config` is handed out only when no problem was recorded.
 */
#include "server/config.hpp"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>
#include <charconv>

#include "base/error_text.hpp"
#include "base/files.hpp"
#include "base/format.hpp"
#include "base/host_port.hpp"
#include "server/names.hpp"
#include "server/token.hpp"
#include "server/toml_reader.hpp"

namespace zarnik::server {

namespace {

constexpr std::string_view kAddressRule =
    "must be HOST:PORT with an IP address and a port from 1 to 65535, such as 0.0.0.0:80 or "
    "[::]:443";
constexpr std::string_view kDomainRule =
    "must be a host name in lower case, such as tunnel.example.com";

// Accepts IP literals only. Nothing is resolved, so `localhost` is refused.
bool validIp(std::string_view host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(std::string(host), ec);
  return !ec;
}

bool validAddress(std::string_view address) {
  const auto hp = base::splitHostPort(address);
  int port = 0;
  if (!hp) return false;
  const auto [end, ec] = std::from_chars(hp->port.data(), hp->port.data() + hp->port.size(), port);
  return ec == std::errc() && end == hp->port.data() + hp->port.size() && port >= 1 &&
         port <= 65535 && validIp(hp->host);
}

// An address that may be empty (the listener is off).
void readAddress(TomlTable& t, std::string_view key, std::string& out) {
  if (t.text(key, out) && !out.empty() && !validAddress(out))
    t.problem(key, std::string(kAddressRule));
}

void readNames(TomlTable& t, std::string_view key, std::vector<std::string>& out) {
  if (!t.texts(key, out)) return;
  // Each bad name gets a problem of its own under the same key, so all of them can be mended in
  // one go.
  for (const std::string& name : out) {
    if (!validName(name))
      t.problem(key, base::quote(name) + " must be a name of " + std::string(kNameRule));
  }
}

void readListen(TomlTable& t, Listeners& l) {
  readAddress(t, "http", l.http);
  readAddress(t, "https", l.https);
  readAddress(t, "control", l.control);
  t.boolean("redirect_to_https", l.redirectToHttps);
}

void readAdmin(TomlTable& t, Admin& a) {
  readAddress(t, "listen", a.listen);
  // Only the form of the hash is checked here; an empty one is allowed and leaves the admin API
  // off.
  if (t.text("token_sha256", a.tokenSha256) && !a.tokenSha256.empty() &&
      !validTokenHash(a.tokenSha256)) {
    t.problem("token_sha256",
              "must be 64 hexadecimal digits in lower case (sha256sum prints them)");
  }
}

// Needs `c.stateDir` already read, because relative paths are resolved against it.
void readCertificate(TomlTable& t, const Config& c, CertificateFiles& files) {
  for (auto [key, out] : {std::pair{"cert", &files.cert}, std::pair{"key", &files.key}}) {
    if (!t.text(key, *out) || out->empty()) {
      t.problem(key, "a certificate needs both cert and key files");
      // Goes on to the other key, so an entry lacking both files is reported for both.
      continue;
    }
    // Reads the file only to find out now whether it can be read; the bytes are dropped and what
    // they contain is not judged.
    if (const auto bytes = base::readFile(statePath(c, *out)); !bytes) {
      t.problem(key, "cannot read " + *out + ": " + base::codeOf(bytes.error()).message());
    }
  }
}

void readAcme(TomlTable& t, Acme& a) {
  t.boolean("enabled", a.enabled);
  if (t.text("directory", a.directory)) {
    const auto url = boost::urls::parse_absolute_uri(a.directory);
    if (!url || url->scheme() != "https" || url->host().empty()) {
      t.problem("directory", "must be an https:// address");
    }
  }
  if (t.text("email", a.email) && !a.email.empty() && a.email.find('@') == std::string::npos) {
    t.problem("email", "must be an email address");
  }
  // Stands outside the check above so that it also catches an email that the file does not mention
  // at all.
  if (a.enabled && a.email.empty()) t.problem("email", "is needed when ACME is enabled");
  // Starts from the value already held, as a text the reader can overwrite; an unknown client
  // leaves `a.client` alone.
  std::string client = a.client == AcmeClient::lego ? "lego" : "uacme";
  if (t.text("client", client)) {
    if (client == "lego" || client == "uacme") {
      a.client = client == "lego" ? AcmeClient::lego : AcmeClient::uacme;
    } else {
      t.problem("client", "must be \"lego\" or \"uacme\"");
    }
  }
  if (t.text("challenge_dir", a.challengeDir) && a.challengeDir.empty()) {
    t.problem("challenge_dir", "must not be empty");
  }
}

void readTcp(TomlTable& t, TcpPorts& p) {
  if (t.text("host", p.host) && !validIp(p.host)) t.problem("host", "must be an IP address");
  // Held as 64-bit until checked, so a huge number is refused instead of being cut down to an int
  // that looks like a port.
  std::int64_t from = p.from, to = p.to;
  bool ok = true;
  for (auto [key, v] : {std::pair{"port_from", &from}, std::pair{"port_to", &to}}) {
    // 0 passes here because 0 and 0 is the way to turn TCP tunnels off; whether it is used at both
    // ends is checked below.
    if (t.integer(key, *v) && (*v < 0 || *v > 65535)) {
      t.problem(key, "must be a port from 1 to 65535 (0 and 0 turn TCP tunnels off)");
      ok = false;
    }
  }
  // Comparing the ends would only add a misleading second problem when one of them is out of
  // range.
  if (!ok) return;
  if ((from == 0) != (to == 0)) {
    // Names the end that is still 0: from 20000 and to 0 is reported at `port_to`.
    t.problem(from == 0 ? "port_from" : "port_to", "must be set with the other end of the range");
  } else if (from > to) {
    t.problem("port_from", "must not be above port_to");
  }
  p.from = static_cast<int>(from);
  p.to = static_cast<int>(to);
}

void readLimits(TomlTable& t, AccountLimits& l) {
  // Driven by the same table that `account list` prints from, so keys and their least values are
  // kept in one place.
  for (const LimitKey& k : kLimitKeys) t.atLeast(k.key, l.*k.value, k.least);
}

void readServerLimits(TomlTable& t, ServerLimits& l) {
  t.atLeast("sessions", l.sessions, 1);
  t.atLeast("visitor_connections", l.visitorConnections, 1);
  // The upper bound is tested only if the lower one held, so one value gets at most one of the two
  // problems. Both 1024 and 1048576 are allowed.
  if (t.atLeast("head_bytes", l.headBytes, 1024) && l.headBytes > 1024 * 1024) {
    t.problem("head_bytes", "must be at most 1048576 (1 MiB)");
  }
  t.duration("idle_timeout", l.idleTimeout);
  t.duration("handshake_timeout", l.handshakeTimeout);
}

void readTop(TomlTable& t, Config& c) {
  if (t.text("domain", c.domain) && !validDomain(c.domain)) {
    t.problem("domain", std::string(kDomainRule));
  }
  // Must stay ahead of the `tls` section, whose certificate paths are resolved against this
  // folder.
  if (t.text("state_dir", c.stateDir) && !base::isAbsolutePath(c.stateDir)) {
    t.problem("state_dir", "must be an absolute path");
  }
  if (t.text("accounts_file", c.accountsFile) && c.accountsFile.empty()) {
    t.problem("accounts_file", "must not be empty");
  }
  t.table("listen", [&c](TomlTable& s) { readListen(s, c.listen); });
  t.table("admin", [&c](TomlTable& s) { readAdmin(s, c.admin); });
  t.table("tls", [&c](TomlTable& s) {
    s.tables("certificates", [&c](TomlTable& cert) {
      // The entry is added before it is read, so a faulty certificate still counts as one and
      // `checkWhole` does not also complain that there is none. The reference is used only during
      // this call, so later growth of the vector does not matter.
      readCertificate(cert, c, c.tls.certificates.emplace_back());
    });
    s.table("acme", [&c](TomlTable& a) { readAcme(a, c.tls.acme); });
  });
  t.table("tcp", [&c](TomlTable& s) { readTcp(s, c.tcp); });
  t.table("names", [&c](TomlTable& s) {
    readNames(s, "reserved", c.names.reserved);
    readNames(s, "banned", c.names.banned);
  });
  t.table("limits", [&c](TomlTable& s) { readLimits(s, c.limits); });
  t.table("server_limits", [&c](TomlTable& s) { readServerLimits(s, c.serverLimits); });
}

// Rules between sections, each reported at the key that has to change.
void checkWhole(TomlFile& f, const Config& c) {
  const std::pair<std::string, const std::string*> listeners[] = {
      {"listen.http", &c.listen.http},
      {"listen.https", &c.listen.https},
      {"listen.control", &c.listen.control},
      {"admin.listen", &c.admin.listen}};
  for (std::size_t i = 0; i < std::size(listeners); ++i) {
    // Looks only at earlier listeners, so each pair is compared once and the later one is blamed:
    // equal `http` and `https` are reported at `listen.https`. Empty ones are skipped, since two
    // listeners that are off do not clash.
    for (std::size_t j = 0; j < i; ++j) {
      if (!listeners[i].second->empty() && *listeners[i].second == *listeners[j].second) {
        f.problem(listeners[i].first, "is the same address as " + listeners[j].first);
      }
    }
  }
  // Either source of certificates is enough: files listed in the configuration, or ACME.
  if (!c.listen.https.empty() && c.tls.certificates.empty() && !c.tls.acme.enabled) {
    f.problem("listen.https", "needs tls.certificates or tls.acme.enabled");
  }
  if (c.listen.redirectToHttps && c.listen.https.empty()) {
    f.problem("listen.redirect_to_https", "needs listen.https");
  }
  if (c.tls.acme.enabled && c.listen.http.empty()) {
    f.problem("tls.acme.enabled", "needs listen.http, where ACME checks its challenges");
  }
  if (c.listen.http.empty() && c.listen.https.empty()) {
    f.problem("listen", "needs listen.http or listen.https");
  }
}

}  // namespace

Checked<Config> loadConfig(const std::string& path) {
  const auto bytes = base::readFile(path);
  if (!bytes) {
    return Problems{{path, 0, "", "cannot read: " + base::codeOf(bytes.error()).message()}};
  }
  toml::table root;
  try {
    root = toml::parse(*bytes, path);
  } catch (const toml::parse_error& e) {
    return Problems{
        {path, static_cast<int>(e.source().begin.line), "", std::string(e.description())}};
  }
  Config c;
  TomlFile file(path, root);
  TomlTable top(file, root, "");
  readTop(top, c);
  top.finish();
  // Runs after the sections are read, since it compares values from several of them.
  checkWhole(file, c);
  Problems problems = file.takeProblems();
  if (!problems.empty()) {
    // Puts problems in the order of the file, with those from `checkWhole` among the rest. The
    // sort is stable, so problems on one line keep the order in which they were found.
    std::stable_sort(problems.begin(), problems.end(),
                     [](const Problem& a, const Problem& b) { return a.line < b.line; });
    return problems;
  }
  return c;
}

// With the default folder, `accounts.json` becomes `/var/lib/zarnik-server/accounts.json`.
std::string statePath(const Config& c, const std::string& path) {
  return base::isAbsolutePath(path) ? path : base::joinPath(c.stateDir, path);
}

}  // namespace zarnik::server

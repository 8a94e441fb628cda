/*
 * Normalises and checks tunnel definitions, and converts them to and from JSON. Tunnel::check
 * trims the text fields in place, then applies the rules of the record's kind and stops at the
 * first error, so a refused record may already be changed. Encoding and decoding share one field
 * table, and kind texts are looked up both ways in one kind table.
 */
#include "agent/tunnel.hpp"

#include <boost/json.hpp>
#include <charconv>

#include "base/files.hpp"
#include "base/format.hpp"
#include "base/host_port.hpp"
#include "base/json.hpp"
#include "base/json_fields.hpp"
#include "base/text.hpp"
#include "share/folder_share.hpp"

namespace zarnik::agent {

namespace bj = boost::json;
using base::Error;
using base::lower;
using base::trimPasted;

namespace {

// A NUL ends the text where the system reads it, so "/tmp\0/etc" would pass as "/tmp".
bool hasNul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

// An optional sign and decimal digits, within 64 bits.
bool parseInteger(std::string_view s, long long& out) {
  // from_chars accepts a minus but no plus, so one leading plus is dropped first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The end must be reached too: from_chars alone would read "80a" as 80.
  return ec == std::errc{} && end == s.data() + s.size();
}

Error checkAuth(const std::string& auth) {
  if (auth.empty()) return {};
  const auto colon = auth.find(':');
  // Only the first colon divides, so a password may hold colons: "a:b:c" passes, while ":b" and
  // "a:" fail.
  const bool both =
      colon != std::string::npos && colon > 0 && colon + 1 < auth.size() && !hasNul(auth);
  if (!both) return Error::make(base::ErrorCode::authIncomplete);
  return {};
}

// Only the error is used; the expanded address is dropped, so a target typed as "3000" stays
// "3000" in the record.
Error checkTarget(std::string_view target) {
  auto address = dialAddress(target);
  return address ? Error{} : address.error();
}

// What web and folder tunnels share: a public name or a domain, a login and a Host header.
Error checkWeb(Tunnel& t) {
  t.port = 0;
  // A domain wins over a name. Clearing the name before the checks means a bad one beside a domain
  // is dropped, not refused.
  if (!t.domain.empty()) t.name.clear();
  // The server refuses these with the same words; a NUL never reaches it.
  if (hasNul(t.name))
    return Error::make(base::ErrorCode::badName);
  if (hasNul(t.domain)) {
    return Error::make(base::ErrorCode::domainNotAssigned, {base::quote(t.domain)});
  }
  if (hasNul(t.host)) return Error::make(base::ErrorCode::badHost);
  return checkAuth(t.auth);
}

constexpr std::pair<TunnelKind, std::string_view> kKinds[] = {
    {TunnelKind::http, "http"}, {TunnelKind::tcp, "tcp"}, {TunnelKind::folder, "folder"}};

void setKind(Tunnel& t, std::string text) {
  t.kind = TunnelKind::other;
  for (const auto& [kind, name] : kKinds) {
    if (name == text) t.kind = kind;
  }
  // Cleared for a known kind, so that no older text lingers beside it.
  t.otherKind = t.kind == TunnelKind::other ? std::move(text) : std::string();
}

const base::Fields<Tunnel, 9> kTunnelFields = {{
    {"id", &Tunnel::id},
    {"kind", base::Field<Tunnel>::Text{kindText, setKind}},
    {"target", &Tunnel::target},
    {"name", &Tunnel::name, base::kOmitEmpty},
    {"domain", &Tunnel::domain, base::kOmitEmpty},
    {"port", &Tunnel::port, base::kOmitEmpty},
    {"auth", &Tunnel::auth, base::kOmitEmpty},
    {"host", &Tunnel::host, base::kOmitEmpty},
    {"auto", &Tunnel::autoStart, base::kOmitEmpty},
}};

}  // namespace

std::string kindText(const Tunnel& t) {
  for (const auto& [kind, name] : kKinds) {
    if (kind == t.kind) return std::string(name);
  }
  // Only `other` has no entry in the table, so its text goes back out as it was read.
  return t.otherKind;
}

base::Result<std::string> dialAddress(std::string_view target) {
  long long n = 0;
  // "3000" becomes "localhost:3000" and "db:5432" stays as it is; "70000" becomes
  // "localhost:70000", fails the range below and is quoted in that form.
  const std::string addr =
      parseInteger(target, n) ? "localhost:" + std::string(target) : std::string(target);
  const auto split = base::splitHostPort(addr);
  long long p = 0;
  if (hasNul(addr) || !split || !parseInteger(split->port, p) || p < 1 || p > 65535) {
    return Error::make(base::ErrorCode::badPort, {base::quote(addr)});
  }
  return addr;
}

Error Tunnel::check() {
  // Trimming precedes the checks, which then judge the values to be saved; the login is left
  // exactly as typed.
  target = std::string(trimPasted(target));
  name = lower(trimPasted(name));
  domain = lower(trimPasted(domain));
  host = std::string(trimPasted(host));
  switch (kind) {
    case TunnelKind::http:
      if (Error err = checkTarget(target)) return err;
      return checkWeb(*this);
    case TunnelKind::folder:
      if (!base::isAbsolutePath(target)) return Error::make(base::ErrorCode::folderNotAbsolute);
      if (Error err = share::checkFolder(target)) return err;
      return checkWeb(*this);
    case TunnelKind::tcp:
      if (Error err = checkTarget(target)) return err;
      // A TCP tunnel drops the web fields unchecked, so leftovers from another kind cannot cause
      // an error.
      name.clear();
      domain.clear();
      auth.clear();
      host.clear();
      // Zero passes here, unlike the port of a target, which starts at 1.
      if (port < 0 || port > 65535) return Error::make(base::ErrorCode::badPublicPort);
      return {};
    case TunnelKind::other:
      break;
  }
  return Error::make(base::ErrorCode::badKind, {base::quote(otherKind)});
}

void appendJSON(bj::object& o, const Tunnel& t) {
  base::encodeFields(kTunnelFields, t, o);
}

bj::value toJSON(const Tunnel& t) {
  bj::object o;
  appendJSON(o, t);
  return o;
}

base::Result<Tunnel> tunnelFromJSON(const bj::value& v) {
  return base::decodeFields(kTunnelFields, v);
}

}  // namespace zarnik::agent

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
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc{} && end == s.data() + s.size();
}

Error checkAuth(const std::string& auth) {
  if (auth.empty()) return {};
  const auto colon = auth.find(':');
  const bool both =
      colon != std::string::npos && colon > 0 && colon + 1 < auth.size() && !hasNul(auth);
  if (!both) return Error::make(base::ErrorCode::authIncomplete);
  return {};
}

Error checkTarget(std::string_view target) {
  auto address = dialAddress(target);
  return address ? Error{} : address.error();
}

// What web and folder tunnels share: a public name or a domain, a login and a Host header.
Error checkWeb(Tunnel& t) {
  t.Port = 0;
  if (!t.Domain.empty()) t.Name.clear();
  // The server refuses these with the same words; a NUL never reaches it.
  if (hasNul(t.Name))
    return Error::make(base::ErrorCode::badName);
  if (hasNul(t.Domain)) {
    return Error::make(base::ErrorCode::domainNotAssigned, {base::quote(t.Domain)});
  }
  if (hasNul(t.Host)) return Error::make(base::ErrorCode::badHost);
  return checkAuth(t.Auth);
}

constexpr std::pair<TunnelKind, std::string_view> kKinds[] = {
    {TunnelKind::http, "http"}, {TunnelKind::tcp, "tcp"}, {TunnelKind::folder, "folder"}};

void setKind(Tunnel& t, std::string text) {
  t.Kind = TunnelKind::other;
  for (const auto& [kind, name] : kKinds) {
    if (name == text) t.Kind = kind;
  }
  t.otherKind = t.Kind == TunnelKind::other ? std::move(text) : std::string();
}

const base::Fields<Tunnel, 9> kTunnelFields = {{
    {"id", &Tunnel::ID},
    {"kind", base::Field<Tunnel>::Text{kindText, setKind}},
    {"target", &Tunnel::Target},
    {"name", &Tunnel::Name, base::kOmitEmpty},
    {"domain", &Tunnel::Domain, base::kOmitEmpty},
    {"port", &Tunnel::Port, base::kOmitEmpty},
    {"auth", &Tunnel::Auth, base::kOmitEmpty},
    {"host", &Tunnel::Host, base::kOmitEmpty},
    {"auto", &Tunnel::Auto, base::kOmitEmpty},
}};

}  // namespace

std::string kindText(const Tunnel& t) {
  for (const auto& [kind, name] : kKinds) {
    if (kind == t.Kind) return std::string(name);
  }
  return t.otherKind;
}

base::Result<std::string> dialAddress(std::string_view target) {
  long long n = 0;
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
  Target = std::string(trimPasted(Target));
  Name = lower(trimPasted(Name));
  Domain = lower(trimPasted(Domain));
  Host = std::string(trimPasted(Host));
  switch (Kind) {
    case TunnelKind::http:
      if (Error err = checkTarget(Target)) return err;
      return checkWeb(*this);
    case TunnelKind::folder:
      if (!base::isAbsolutePath(Target)) return Error::make(base::ErrorCode::folderNotAbsolute);
      if (Error err = share::checkFolder(Target)) return err;
      return checkWeb(*this);
    case TunnelKind::tcp:
      if (Error err = checkTarget(Target)) return err;
      Name.clear();
      Domain.clear();
      Auth.clear();
      Host.clear();
      if (Port < 0 || Port > 65535) return Error::make(base::ErrorCode::badPublicPort);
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

Error fromJSON(const bj::value& v, Tunnel& t) {
  const bj::object* o = nullptr;
  if (Error err = base::asObject(v, o)) return err;
  return base::decodeFields(kTunnelFields, *o, t);
}

}  // namespace zarnik::agent

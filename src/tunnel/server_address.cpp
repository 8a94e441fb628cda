/*
 * Splits a server address into the parts needed for dialing and the Host header, and refuses plain
 * http unless the host is local.
 */
#include "tunnel/server_address.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>

#include "base/format.hpp"
#include "base/text.hpp"

namespace zarnik::tunnel {

bool isLocal(std::string_view host) {
  if (host == "localhost") return true;
  boost::system::error_code ec;
  auto addr = boost::asio::ip::make_address(std::string(host), ec);
  if (ec) return false;
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, addr.to_v6());
  }
  return addr.is_loopback();
}

base::Result<ServerAddress> parseServer(std::string_view text) {
  const auto bad = [&] { return base::Error::make(base::ErrorCode::badServerAddress, {base::quote(text)}); };
  auto u = boost::urls::parse_uri_reference(text);
  if (!u || !u->has_scheme() || !u->has_authority()) return bad();
  ServerAddress a;
  a.scheme = base::lower(u->scheme());
  a.host = std::string(u->host_address());
  a.port = std::string(u->port());
  // Keeps the brackets that host drops: host ::1 with port 8443 gives [::1]:8443.
  a.hostPort = std::string(u->encoded_host_and_port());
  if (a.host.empty() || (a.scheme != "http" && a.scheme != "https")) return bad();
  // Requests carry the token in a header, which plain http would send unencrypted.
  if (a.scheme == "http" && !isLocal(a.host)) {
    return base::Error::make(base::ErrorCode::serverNotHttps);
  }
  return a;
}

}  // namespace zarnik::tunnel

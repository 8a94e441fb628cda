/*
 * Splits and joins host and port texts; the parts returned by splitHostPort are views into the
 * address, which must outlive them.
 */
#include "base/host_port.hpp"

namespace zarnik::base {

std::optional<HostPort> splitHostPort(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  HostPort out;
  if (address.starts_with('[')) {
    const auto close = address.find(']');
    // The bracket must close right before the last colon: in "[::1]:80" they stand at 4 and 5, and
    // the host is "::1".
    if (close == std::string_view::npos || close + 1 != colon) return std::nullopt;
    out.host = address.substr(1, close - 1);
  } else {
    out.host = address.substr(0, colon);
    // Refuses "::1:80", where the port's start would be ambiguous.
    if (out.host.find(':') != std::string_view::npos) return std::nullopt;
  }
  out.port = address.substr(colon + 1);
  const bool stray = out.host.find_first_of("[]") != std::string_view::npos ||
                     out.port.find_first_of("[]") != std::string_view::npos;
  if (stray) return std::nullopt;
  return out;
}

std::string joinHostPort(std::string_view host, std::string_view port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out.append("[").append(host).append("]");
  } else {
    out.append(host);
  }
  return out.append(":").append(port);
}

}  // namespace zarnik::base

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarnik::base {

struct HostPort {
  std::string_view host;  // without the brackets of an IPv6 address
  std::string_view port;
};

// Splits "host:port" at the last colon; a host in square brackets may hold colons, any other
// may not. Empty when the address has no port or a stray bracket.
std::optional<HostPort> splitHostPort(std::string_view address);

// The reverse: a host that holds colons goes into square brackets.
std::string joinHostPort(std::string_view host, std::string_view port);

}  // namespace zarnik::base

#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace zarnik::tunnel {

// The parts of a server address that are used: every request path is fixed by the program.
struct ServerAddress {
  std::string scheme;    // "http" or "https", lower case
  std::string host;      // without brackets
  std::string port;      // empty when the address has none
  std::string hostPort;  // host and port as written in the address, for the Host header
};

base::Result<ServerAddress> parseServer(std::string_view text);

// Exactly "localhost", or an IP literal in the loopback range.
bool isLocal(std::string_view host);

}  // namespace zarnik::tunnel

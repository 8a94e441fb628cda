#pragma once

#include <string>
#include <string_view>

namespace zarnik::testing {

struct RawResponse {
  int status = 0;
  std::string head;  // status line and header lines, as received
  std::string body;
  std::string header(std::string_view name) const;  // the first value, or empty
};

// Sends `request` as raw bytes on a new connection to 127.0.0.1:port and reads one answer.
RawResponse rawRequest(unsigned short port, std::string_view request);
// The same from a connection that counts as dialed by this process, as the tunnel's are.
RawResponse dialedRequest(unsigned short port, std::string_view request);

}  // namespace zarnik::testing

#pragma once

#include <chrono>
#include <string>

#include "capture/exchange.hpp"
#include "proto/conn.hpp"

namespace zarnik::tunnel {

// Time limits of forwarding; tests shorten them.
struct ForwardLimits {
  std::chrono::milliseconds dial{5000};
  // How long a visitor may take over its request when the local service is down.
  std::chrono::milliseconds badGateway{5000};
};

// Carries one HTTP visitor stream to `target` ("host:port") byte for byte, recording each
// request with its answer in its own Exchange, handed to `onExchange` when its first byte passes
// (nothing is recorded without it); after a protocol switch, or bytes that are not HTTP, the
// rest stays in the last one. When the local service cannot be reached the visitor gets a 502
// page, recorded in one exchange. On return the stream and the local connection are closed and
// every exchange is finished.
boost::asio::awaitable<void> forwardHTTP(proto::ConnPtr stream, std::string target,
                                         capture::OnExchange onExchange, ForwardLimits limits = {});

// Carries one TCP visitor stream to `target`, each direction ending on its own. When the target
// cannot be reached the stream is closed without a byte.
boost::asio::awaitable<void> forwardTCP(proto::ConnPtr stream, std::string target,
                                        ForwardLimits limits = {});

// The visitor's answer when the local service is down.
std::string badGatewayAnswer(std::string_view target);

}  // namespace zarnik::tunnel

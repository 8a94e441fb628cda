#pragma once

#include <chrono>
#include <string>

#include "client/exchange.hpp"
#include "proto/conn.hpp"

namespace zarnik::client {

// Time limits of forwarding; tests shorten them.
struct ForwardLimits {
  std::chrono::milliseconds dial{5000};
  // How long a visitor may take over its request when the local service is down.
  std::chrono::milliseconds badGateway{5000};
};

// Carries one HTTP visitor stream to `target` ("host:port") byte for byte, recording it in a
// new Exchange handed to `onExchange` first (nothing is recorded without it). When the local
// service cannot be reached the visitor gets a 502 page. On return the stream and the local
// connection are closed and the exchange is finished.
boost::asio::awaitable<void> forwardHTTP(proto::ConnPtr stream, std::string target,
                                         OnExchange onExchange, ForwardLimits limits = {});

// Carries one TCP visitor stream to `target`, each direction ending on its own. When the target
// cannot be reached the stream is closed without a byte.
boost::asio::awaitable<void> forwardTCP(proto::ConnPtr stream, std::string target,
                                        ForwardLimits limits = {});

// The visitor's answer when the local service is down.
std::string badGatewayAnswer(std::string_view target);

}  // namespace zarnik::client

#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <string_view>

#include "base/error.hpp"
#include "proto/conn.hpp"

namespace zarnik::proto {

// Wraps a connected TCP socket; sets TCP_NODELAY.
ConnPtr tcpConn(asio::ip::tcp::socket socket);

// Connects to "host:port" within `limit`; the error is the one the user should see.
asio::awaitable<std::pair<base::Error, ConnPtr>> dialTCP(std::string_view address,
                                                         std::chrono::milliseconds limit);

}  // namespace zarnik::proto

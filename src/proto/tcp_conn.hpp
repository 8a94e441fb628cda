#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "proto/conn.hpp"

namespace zarnik::proto {

// Wraps a connected TCP socket; sets TCP_NODELAY.
ConnPtr tcpConn(asio::ip::tcp::socket socket);

// Connects to "host:port" (a host in brackets may hold colons; an empty host is localhost)
// within `limit`; the error names the address.
asio::awaitable<base::Result<asio::ip::tcp::socket>> connectSocket(std::string_view address,
                                                                  std::chrono::milliseconds limit);

// The host name whose lookup failed, when that is what the error (or its cause) says.
std::optional<std::string> failedLookup(const base::Error& err);

// The same, wrapped as a Conn.
asio::awaitable<base::Result<ConnPtr>> dialTCP(std::string_view address,
                                               std::chrono::milliseconds limit);

}  // namespace zarnik::proto

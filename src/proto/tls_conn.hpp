#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <string>

#include "base/result.hpp"
#include "proto/conn.hpp"

namespace zarnik::proto {

// TLS over a connected socket, as a client: TLS 1.2 or newer, the server name from `host`, the
// certificate checked against the system's roots and `host`, the handshake done before
// `deadline`. Errors read "tls <host>: <reason>"; a refused certificate's reason begins with
// "certificate verify failed". OpenSSL on Linux, SChannel on Windows.
asio::awaitable<base::Result<ConnPtr>> tlsConn(
    asio::ip::tcp::socket socket, const std::string& host,
    std::chrono::steady_clock::time_point deadline);

}  // namespace zarnik::proto

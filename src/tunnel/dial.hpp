#pragma once

#include <boost/asio/cancellation_signal.hpp>
#include <chrono>

#include "base/result.hpp"
#include "tunnel/server_address.hpp"
#include "proto/conn.hpp"

namespace zarnik::tunnel {

// Opens the connection to the server: TCP, then for "https" TLS 1.2 or newer with the server
// name from the host and the certificate checked against the system's roots, all within `limit`.
// A terminal cancellation emitted on `stop` ends the dial at once with an error.
boost::asio::awaitable<base::Result<proto::ConnPtr>> dial(
    const ServerAddress& server, std::chrono::milliseconds limit,
    boost::asio::cancellation_slot stop = {});

}  // namespace zarnik::tunnel

#pragma once

// The site's WebSocket echo.
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace zarnik::sample_site {

// Accepts the upgrade `req` read from `stream`, then sends every message back as it came, text
// as text and binary as binary; a close is answered with its own code.
boost::asio::awaitable<void> echoWebSocket(
    boost::beast::tcp_stream stream,
    const boost::beast::http::request<boost::beast::http::string_body>& req);

}  // namespace zarnik::sample_site

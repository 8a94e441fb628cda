#pragma once

// Writing an answer of the HTTP server to its connection.
#include <boost/beast/core/tcp_stream.hpp>

#include "base/http.hpp"

namespace zarnik::base::http {

// Writes the head and the body together, leaving the body out for HEAD; the length is always
// declared where a body may follow.
asio::awaitable<boost::beast::error_code> writeResponse(boost::beast::tcp_stream& stream,
                                                        Response& res, bool headOnly,
                                                        bool keepAlive, unsigned version);

}  // namespace zarnik::base::http

#pragma once

// Writing an answer of the HTTP server to its connection.
#include <boost/beast/core/tcp_stream.hpp>

#include "base/http/http.hpp"

namespace zarnik::base::http {

// Writes the head and the body, leaving the body out for HEAD; the length is always declared
// where a body may follow. Parts of files are read on the disk threads, one piece at a time and
// only once the socket can take more, so a visitor who stops reading holds no piece; a time
// limit set on the stream bounds each write, not that wait.
asio::awaitable<boost::beast::error_code> writeResponse(boost::beast::tcp_stream& stream,
                                                        Response& res, bool headOnly,
                                                        bool keepAlive, unsigned version);

// The bytes of a whole answer, for those who write it on something other than the server's
// connections.
std::string toBytes(const bh::response<bh::string_body>& msg);

}  // namespace zarnik::base::http

#pragma once

// HTTP with the tunnel server: the program's requests, and reading answers from a Conn with
// Beast's parser. Include only where HTTP is handled.
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <string>
#include <string_view>

#include "tunnel/server_address.hpp"
#include "proto/conn.hpp"

namespace zarnik::tunnel {

using ServerRequest = boost::beast::http::request<boost::beast::http::empty_body>;

// A GET of `target` on the server, naming the program and carrying the token.
ServerRequest serverRequest(const ServerAddress& server, std::string_view target,
                            const std::string& token);
// The request as it goes on the wire.
std::string requestBytes(const ServerRequest& req);

using ResponseParser = boost::beast::http::response_parser<boost::beast::http::string_body>;

// Buffered reading from a Conn: bytes read past what the parser took stay in `pending`.
struct HttpReader {
  proto::ConnPtr conn;
  std::string pending;

  // Reads until the status line and headers are parsed.
  boost::asio::awaitable<proto::error_code> readHead(ResponseParser& p);
  // Reads the rest of the message; the end of the connection ends a body without a length.
  boost::asio::awaitable<proto::error_code> readBody(ResponseParser& p);
  // Reads the body until it is over or holds at least `max` bytes.
  boost::asio::awaitable<proto::error_code> readBodyPrefix(ResponseParser& p, std::size_t max);
};

// The status code and reason phrase as the server sent them, e.g. "403 Forbidden".
std::string statusText(const ResponseParser& p);

}  // namespace zarnik::tunnel

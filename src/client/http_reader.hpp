#pragma once

// Reads HTTP answers from a Conn with Beast's parser. Include only where HTTP is handled.
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <string>

#include "proto/conn.hpp"

namespace zarnik::client {

using ResponseParser = boost::beast::http::response_parser<boost::beast::http::string_body>;

// Buffered reading from a Conn: bytes read past what the parser took stay in `pending`.
struct HttpReader {
  proto::ConnPtr conn;
  std::string pending;

  // Reads until the status line and headers are parsed.
  boost::asio::awaitable<proto::error_code> readHead(ResponseParser& p);
  // Reads the rest of the message; the end of the connection ends a body without a length.
  boost::asio::awaitable<proto::error_code> readBody(ResponseParser& p);
};

// The status code and reason phrase as the server sent them, e.g. "403 Forbidden".
std::string statusText(const ResponseParser& p);

}  // namespace zarnik::client

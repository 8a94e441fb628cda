#pragma once

// The body of a request on one of the server's connections, read as the handler asks for it.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>

#include "base/http/http.hpp"

namespace zarnik::base::http {

using RequestParser = bh::request_parser<bh::buffer_body>;

class ConnectionBody : public BodyReader {
 public:
  // The body must have arrived by `deadline`; after it, reads fail with timed_out and the
  // connection stays open for the answer: a read past it is cancelled, never the connection.
  ConnectionBody(boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer,
                 RequestParser& parser, std::chrono::steady_clock::time_point deadline);
  ConnectionBody(const ConnectionBody&) = delete;
  ConnectionBody& operator=(const ConnectionBody&) = delete;

  asio::awaitable<boost::system::error_code> readSome(std::string& out, std::size_t max) override;
  bool done() const override { return parser_.is_done(); }
  // Whether the connection can carry another request: the body was read to its end.
  bool complete() const { return done() && !failed_; }

 private:
  asio::awaitable<std::pair<boost::system::error_code, std::size_t>> readInto(char* data,
                                                                              std::size_t max);

  boost::beast::tcp_stream& stream_;
  boost::beast::flat_buffer& buffer_;
  RequestParser& parser_;
  std::chrono::steady_clock::time_point deadline_;
  bool continueOwed_;  // the client waits for "100 Continue" before it sends the body
  boost::system::error_code failed_;
};

}  // namespace zarnik::base::http

#pragma once

// A Conn over an Asio stream (a TCP socket, or a TLS stream over one). Include only where a
// concrete stream type is wrapped.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/await.hpp"
#include "proto/conn.hpp"
#include "proto/conn_deadline.hpp"

namespace zarnik::proto {

template <typename Stream>
class StreamConn : public Conn {
 public:
  explicit StreamConn(Stream s) : stream_(std::move(s)) {
    error_code ignored;
    socket().set_option(asio::ip::tcp::no_delay(true), ignored);
  }

  asio::awaitable<IoResult> readSome(asio::mutable_buffer buf) override {
    if (deadline_.passed()) co_return IoResult{asio::error::timed_out, 0};
    if (ended_) co_return IoResult{asio::error::eof, 0};
    auto [ec, n] = co_await deadline_.limit(stream_.async_read_some(buf, base::kTuple));
    ended_ = ec == asio::error::eof;
    co_return IoResult{ec, n};
  }

  asio::awaitable<IoResult> write(std::span<const asio::const_buffer> bufs) override {
    auto [ec, n] = co_await deadline_.limit(asio::async_write(stream_, bufs, base::kTuple));
    co_return IoResult{ec, n};
  }

  bool closeWrite() override {
    if constexpr (std::is_same_v<Stream, asio::ip::tcp::socket>) {
      error_code ignored;
      stream_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
      return true;
    } else {
      return false;  // a TLS stream cannot end one direction and keep the other
    }
  }

  void close() override {
    error_code ignored;
    socket().close(ignored);
  }

  void setDeadline(Deadline when) override { deadline_.set(when); }

  asio::any_io_executor executor() override { return stream_.get_executor(); }

 private:
  asio::ip::tcp::socket& socket() {
    if constexpr (std::is_same_v<Stream, asio::ip::tcp::socket>) {
      return stream_;
    } else {
      return stream_.next_layer();
    }
  }

  Stream stream_;
  ConnDeadline deadline_;
  bool ended_ = false;  // the peer's data is over; later reads end at once
};

}  // namespace zarnik::proto

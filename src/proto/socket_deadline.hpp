#pragma once

// The deadline of a connection over a TCP socket. When it passes, the socket's pending
// operations end and the socket stays open; their operation_aborted reads as timed_out.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>

#include "proto/conn.hpp"

namespace zarnik::proto {

class SocketDeadline {
 public:
  explicit SocketDeadline(asio::ip::tcp::socket& socket)
      : socket_(socket), timer_(socket.get_executor()) {}
  SocketDeadline(const SocketDeadline&) = delete;
  SocketDeadline& operator=(const SocketDeadline&) = delete;

  void set(Deadline when) {
    expired_ = false;
    timer_.cancel();
    if (!when) return;
    timer_.expires_at(*when);
    // The handler may run after the connection is gone; then it must not touch it.
    timer_.async_wait([this, alive = std::weak_ptr<bool>(alive_)](error_code ec) {
      if (ec || alive.expired()) return;
      expired_ = true;
      error_code ignored;
      socket_.cancel(ignored);
    });
  }

  void cancel() { timer_.cancel(); }
  bool expired() const { return expired_; }
  error_code translate(error_code ec) const {
    return expired_ && ec == asio::error::operation_aborted ? asio::error::timed_out : ec;
  }

 private:
  asio::ip::tcp::socket& socket_;
  asio::steady_timer timer_;
  bool expired_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zarnik::proto

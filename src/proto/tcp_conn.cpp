#include "proto/tcp_conn.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/format.hpp"

namespace zarnik::proto {

using asio::ip::tcp;
constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

namespace {

class TcpConn : public Conn {
 public:
  explicit TcpConn(tcp::socket s) : socket_(std::move(s)), timer_(socket_.get_executor()) {
    error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
  }

  asio::awaitable<IoResult> readSome(asio::mutable_buffer buf) override {
    if (expired_) co_return IoResult{asio::error::timed_out, 0};
    auto [ec, n] = co_await socket_.async_read_some(buf, tuple);
    co_return IoResult{translate(ec), n};
  }

  asio::awaitable<IoResult> write(std::span<const asio::const_buffer> bufs) override {
    if (expired_) co_return IoResult{asio::error::timed_out, 0};
    auto [ec, n] = co_await asio::async_write(socket_, bufs, tuple);
    co_return IoResult{translate(ec), n};
  }

  bool closeWrite() override {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    return true;
  }

  void close() override {
    error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
  }

  void setDeadline(Deadline when) override {
    expired_ = false;
    timer_.cancel();
    if (!when) return;
    timer_.expires_at(*when);
    timer_.async_wait([this, alive = std::weak_ptr<bool>(alive_)](error_code ec) {
      if (ec || alive.expired()) return;
      expired_ = true;
      error_code ignored;
      socket_.cancel(ignored);
    });
  }

  asio::any_io_executor executor() override { return socket_.get_executor(); }

 private:
  error_code translate(error_code ec) const {
    return expired_ && ec == asio::error::operation_aborted ? asio::error::timed_out : ec;
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  bool expired_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

ConnPtr tcpConn(tcp::socket socket) {
  return std::make_shared<TcpConn>(std::move(socket));
}

asio::awaitable<std::pair<base::Error, ConnPtr>> dialTCP(std::string_view address,
                                                         std::chrono::milliseconds limit) {
  const auto ex = co_await asio::this_coro::executor;
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    co_return std::pair{base::errorf("dial tcp %s: missing port in address", address), nullptr};
  }
  std::string host(address.substr(0, colon));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  const std::string port(address.substr(colon + 1));

  tcp::socket socket(ex);
  asio::steady_timer timer(ex, limit);
  bool timedOut = false;
  timer.async_wait([&](error_code ec) {
    if (ec) return;
    timedOut = true;
    error_code ignored;
    socket.close(ignored);
  });
  if (host.empty()) host = "localhost";
  tcp::resolver resolver(ex);
  auto [rec, endpoints] = co_await resolver.async_resolve(host, port, tuple);
  error_code ec = rec;
  if (!ec && !timedOut)
    std::tie(ec, std::ignore) = co_await asio::async_connect(socket, endpoints, tuple);
  timer.cancel();
  if (timedOut) ec = asio::error::timed_out;
  if (ec) {
    co_return std::pair{
        base::Error::fromCode(ec, base::format("dial tcp %s: %s", {address, ec.message()})),
        nullptr};
  }
  co_return std::pair{base::Error{}, tcpConn(std::move(socket))};
}

}  // namespace zarnik::proto

#include "proto/tcp_conn.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/format.hpp"
#include "proto/stream_conn.hpp"

namespace zarnik::proto {

using asio::ip::tcp;
constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

ConnPtr tcpConn(tcp::socket socket) {
  return std::make_shared<StreamConn<tcp::socket>>(std::move(socket));
}

asio::awaitable<std::pair<base::Error, tcp::socket>> connectSocket(
    std::string_view address, std::chrono::milliseconds limit) {
  const auto ex = co_await asio::this_coro::executor;
  tcp::socket socket(ex);
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    co_return std::pair{base::errorf("dial tcp %s: missing port in address", address),
                        std::move(socket)};
  }
  std::string host(address.substr(0, colon));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.empty()) host = "localhost";
  const std::string port(address.substr(colon + 1));

  tcp::resolver resolver(ex);
  asio::steady_timer timer(ex, limit);
  bool timedOut = false;
  timer.async_wait([&](error_code ec) {
    if (ec) return;
    timedOut = true;
    error_code ignored;
    resolver.cancel();
    socket.close(ignored);
  });
  auto [ec, endpoints] = co_await resolver.async_resolve(host, port, tuple);
  if (!ec && !timedOut)
    std::tie(ec, std::ignore) = co_await asio::async_connect(socket, endpoints, tuple);
  timer.cancel();
  if (timedOut) ec = asio::error::timed_out;
  if (ec) {
    auto err = base::Error::fromCode(ec, base::format("dial tcp %s: %s", {address, ec.message()}));
    co_return std::pair{err, std::move(socket)};
  }
  co_return std::pair{base::Error{}, std::move(socket)};
}

asio::awaitable<std::pair<base::Error, ConnPtr>> dialTCP(std::string_view address,
                                                         std::chrono::milliseconds limit) {
  auto [err, socket] = co_await connectSocket(address, limit);
  if (err) co_return std::pair{err, nullptr};
  co_return std::pair{base::Error{}, tcpConn(std::move(socket))};
}

}  // namespace zarnik::proto

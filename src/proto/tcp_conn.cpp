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

namespace {

const char kLookup = 0;
constexpr std::string_view kLookupPrefix = "dial tcp: lookup ";

base::Error lookupError(const std::string& host, error_code ec) {
  const std::string text = std::string(kLookupPrefix) + host + ": " + ec.message();
  return base::Error::mark(base::Error::fromCode(ec, text), &kLookup);
}

}  // namespace

std::optional<std::string> failedLookup(const base::Error& err) {
  const base::Error* mark = base::findMark(err, &kLookup);
  if (mark == nullptr) return std::nullopt;
  const std::string& text = mark->text();
  const auto end = text.find(": ", kLookupPrefix.size());
  return text.substr(kLookupPrefix.size(), end - kLookupPrefix.size());
}

ConnPtr tcpConn(tcp::socket socket) {
  return std::make_shared<StreamConn<tcp::socket>>(std::move(socket));
}

asio::awaitable<std::pair<base::Error, tcp::socket>> connectSocket(
    std::string_view address, std::chrono::milliseconds limit) {
  const auto ex = co_await asio::this_coro::executor;
  // Shared with the timer's handler, which may still run after this coroutine is over.
  struct Attempt {
    explicit Attempt(const asio::any_io_executor& e) : socket(e), resolver(e), timer(e) {}
    tcp::socket socket;
    tcp::resolver resolver;
    asio::steady_timer timer;
    bool timedOut = false;
  };
  auto a = std::make_shared<Attempt>(ex);
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    co_return std::pair{base::errorf("dial tcp %s: missing port in address", address),
                        std::move(a->socket)};
  }
  std::string host(address.substr(0, colon));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.empty()) host = "localhost";
  const std::string port(address.substr(colon + 1));

  a->timer.expires_after(limit);
  a->timer.async_wait([a](error_code ec) {
    if (ec) return;
    a->timedOut = true;
    a->resolver.cancel();
    a->socket.close(ec);
  });
  auto [ec, endpoints] = co_await a->resolver.async_resolve(host, port, tuple);
  if (ec && !a->timedOut) {
    a->timer.cancel();
    co_return std::pair{lookupError(host, ec), std::move(a->socket)};
  }
  if (!ec && !a->timedOut) {
    std::tie(ec, std::ignore) = co_await asio::async_connect(a->socket, endpoints, tuple);
  }
  a->timer.cancel();
  if (a->timedOut) ec = asio::error::timed_out;
  if (ec) {
    auto err = base::Error::fromCode(ec, base::format("dial tcp %s: %s", {address, ec.message()}));
    co_return std::pair{err, std::move(a->socket)};
  }
  co_return std::pair{base::Error{}, std::move(a->socket)};
}

asio::awaitable<std::pair<base::Error, ConnPtr>> dialTCP(std::string_view address,
                                                         std::chrono::milliseconds limit) {
  auto [err, socket] = co_await connectSocket(address, limit);
  if (err) co_return std::pair{err, nullptr};
  co_return std::pair{base::Error{}, tcpConn(std::move(socket))};
}

}  // namespace zarnik::proto

#include "proto/tcp_conn.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/await.hpp"
#include "base/format.hpp"
#include "base/loopback_gate.hpp"
#include "proto/stream_conn.hpp"

namespace zarnik::proto {

using asio::ip::tcp;

namespace {

const char kLookup = 0;
constexpr std::string_view kLookupPrefix = "dial tcp: lookup ";

base::Error lookupError(const std::string& host, error_code ec) {
  const std::string text = std::string(kLookupPrefix) + host + ": " + ec.message();
  return base::Error::mark(base::Error::fromCode(ec, text), &kLookup);
}

// A connection to a local target, which a gated loopback server of this process admits while
// it is open.
class DialedConn : public StreamConn<tcp::socket> {
 public:
  DialedConn(tcp::socket socket, base::DialRecord record)
      : StreamConn(std::move(socket)), record_(std::move(record)) {}

  void close() override {
    record_.release();
    StreamConn::close();
  }

 private:
  base::DialRecord record_;  // released before the socket closes, on both paths
};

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
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Shared with the handlers, which may still run after this coroutine is over.
  struct Attempt {
    explicit Attempt(const asio::any_io_executor& e) : socket(e), resolver(e), timer(e) {}
    tcp::socket socket;
    tcp::resolver resolver;
    asio::steady_timer timer;
    bool resolved = false;
    error_code lookup;
    tcp::resolver::results_type endpoints;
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

  // The lookup runs on a thread of its own that a cancel cannot stop, so the limit is kept by
  // waiting on the timer; a lookup that comes in late finds nobody waiting.
  a->timer.expires_at(deadline);
  a->resolver.async_resolve(host, port, [a](error_code ec, tcp::resolver::results_type endpoints) {
    a->resolved = true;
    a->lookup = ec;
    a->endpoints = std::move(endpoints);
    a->timer.cancel();
  });
  co_await a->timer.async_wait(base::tuple);
  error_code ec;
  if (!a->resolved) {
    a->resolver.cancel();
    ec = asio::error::timed_out;
  } else if (a->lookup) {
    co_return std::pair{lookupError(host, a->lookup), std::move(a->socket)};
  } else if ((co_await asio::this_coro::cancellation_state).cancelled() !=
             asio::cancellation_type::none) {
    // Cancelled while the lookup's answer was on its way: that wait had ended already, and the
    // connect would not hear of it.
    ec = asio::error::operation_aborted;
  } else {
    a->timer.expires_at(deadline);
    a->timer.async_wait([a](error_code wec) {
      if (wec) return;
      a->timedOut = true;
      a->socket.close(wec);
    });
    std::tie(ec, std::ignore) = co_await asio::async_connect(a->socket, a->endpoints, base::tuple);
    a->timer.cancel();
    if (a->timedOut) ec = asio::error::timed_out;
  }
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
  error_code lec, rec;
  base::DialRecord record(socket.local_endpoint(lec), socket.remote_endpoint(rec));
  if (lec || rec) record.release();
  co_return std::pair{base::Error{},
                      std::make_shared<DialedConn>(std::move(socket), std::move(record))};
}

}  // namespace zarnik::proto

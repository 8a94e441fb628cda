#include "proto/tcp_conn.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/await.hpp"
#include "base/deadline.hpp"
#include "base/format.hpp"
#include "base/host_port.hpp"
#include "base/http/loopback_gate.hpp"
#include "proto/stream_conn.hpp"

namespace zarnik::proto {

using asio::ip::tcp;

namespace {

base::Error lookupError(const std::string& host, error_code ec) {
  return base::Error::make(base::ErrorCode::dialLookup, {host, base::Error::fromCode(ec)});
}

bool cancelled(asio::cancellation_state state) {
  return state.cancelled() != asio::cancellation_type::none;
}

// The lookup runs on a thread of its own that a cancel cannot stop, so it cannot race the
// deadline like a socket operation, whose end the race awaits. It is left behind instead: a
// lookup that comes in late finds nobody waiting. An empty result: the deadline came first or
// the caller was cancelled.
asio::awaitable<std::optional<std::pair<error_code, tcp::resolver::results_type>>> lookUp(
    const std::string& host, const std::string& port, base::TimePoint deadline) {
  struct Lookup {
    explicit Lookup(const asio::any_io_executor& ex) : resolver(ex), timer(ex) {}
    tcp::resolver resolver;
    asio::steady_timer timer;
    std::optional<std::pair<error_code, tcp::resolver::results_type>> result;
  };
  auto l = std::make_shared<Lookup>(co_await asio::this_coro::executor);
  l->timer.expires_at(deadline);
  l->resolver.async_resolve(host, port, [l](error_code ec, tcp::resolver::results_type found) {
    l->result.emplace(ec, std::move(found));
    l->timer.cancel();
  });
  co_await l->timer.async_wait(base::kTuple);
  if (!l->result) l->resolver.cancel();
  co_return std::move(l->result);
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
  const base::Error* lookup = base::findCode(err, base::ErrorCode::dialLookup);
  if (lookup == nullptr) return std::nullopt;
  return lookup->args().front().text();
}

ConnPtr tcpConn(tcp::socket socket) {
  return std::make_shared<StreamConn<tcp::socket>>(std::move(socket));
}

asio::awaitable<base::Result<tcp::socket>> connectSocket(std::string_view address,
                                                        std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  tcp::socket socket(co_await asio::this_coro::executor);
  const auto split = base::splitHostPort(address);
  if (!split) co_return base::Error::make(base::ErrorCode::dialNoPort, {address});
  const std::string host = split->host.empty() ? "localhost" : std::string(split->host);
  auto found = co_await lookUp(host, std::string(split->port), deadline);
  if (found && found->first) co_return lookupError(host, found->first);
  error_code ec = asio::error::timed_out;
  if (found && !cancelled(co_await asio::this_coro::cancellation_state)) {
    auto connected = co_await base::withDeadline(
        asio::async_connect(socket, found->second, base::kTuple), deadline);
    if (connected) ec = std::get<0>(*connected);
  }
  // A cancelled caller hears so, whichever wait was running.
  if (cancelled(co_await asio::this_coro::cancellation_state)) ec = asio::error::operation_aborted;
  if (ec) co_return base::Error::fromCode(ec, base::format("dial tcp %s: %s", {address, ec.message()}));
  co_return std::move(socket);
}

asio::awaitable<base::Result<ConnPtr>> dialTCP(std::string_view address,
                                               std::chrono::milliseconds limit) {
  auto socket = co_await connectSocket(address, limit);
  if (!socket) co_return socket.error();
  error_code lec, rec;
  base::DialRecord record(socket->local_endpoint(lec), socket->remote_endpoint(rec));
  if (lec || rec) record.release();
  co_return std::make_shared<DialedConn>(std::move(*socket), std::move(record));
}

}  // namespace zarnik::proto

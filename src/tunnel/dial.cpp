/*
 * Dials the tunnel server. dial starts connect as a separate coroutine tied to the caller's stop
 * slot and waits for its result; connect opens the TCP socket, then wraps it as a plain connection
 * or goes on to TLS.
 */
#include "tunnel/dial.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>

#include "base/host_port.hpp"
#include "proto/tcp_conn.hpp"
#include "proto/tls_conn.hpp"

namespace zarnik::tunnel {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

bool cancelled(asio::cancellation_state state) {
  return state.cancelled() != asio::cancellation_type::none;
}

// Runs on a coroutine of its own, whose cancellation reaches every wait of the lookup, the
// connect and the handshake.
asio::awaitable<base::Result<proto::ConnPtr>> connect(ServerAddress server,
                                                      std::chrono::milliseconds limit) {
  co_await asio::this_coro::throw_if_cancelled(false);  // a cancelled step reports an error
  // Fixed before connecting, so the handshake gets only what is left: with a limit of 5000 ms and
  // a connect that took 3000, TLS has 2000.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // An explicit port wins; without one, "http" gives 80 and any other scheme 443, in step with the
  // TLS choice below.
  const std::string port = !server.port.empty()      ? server.port
                           : server.scheme == "http" ? "80"
                                                     : "443";
  const std::string address = base::joinHostPort(server.host, port);
  auto socket = co_await proto::connectSocket(address, limit);
  if (!socket) co_return socket.error();
  // Since cancellation doesn't throw here, one that arrives just as the connect succeeds shows
  // only in this state; without the check a cancelled "http" dial would return a connection.
  if (cancelled(co_await asio::this_coro::cancellation_state)) {
    co_return base::Error::fromCode(boost::system::error_code(asio::error::operation_aborted));
  }
  if (server.scheme == "http") co_return proto::tcpConn(std::move(*socket));
  co_return co_await proto::tlsConn(std::move(*socket), server.host, deadline);
}

}  // namespace

asio::awaitable<base::Result<proto::ConnPtr>> dial(const ServerAddress& server,
                                                   std::chrono::milliseconds limit,
                                                   asio::cancellation_slot stop) {
  auto result = co_await asio::co_spawn(co_await asio::this_coro::executor, connect(server, limit),
                                        asio::bind_cancellation_slot(stop, asio::use_awaitable));
  // Takes this dial's handler off the caller's slot, so a later emit can't reach it. The default
  // stop has no signal behind it, hence the test.
  if (stop.is_connected()) stop.clear();
  co_return result;
}

}  // namespace zarnik::tunnel

/*
 * Opens a connection to a server, plain TCP for the http scheme and verified TLS otherwise, and
 * returns it paired with an error. dial spawns connect as a separate coroutine tied to the
 * caller's stop slot; connect gets the socket and, where TLS is needed, passes it to handshake
 * with the deadline. Failures reported by these steps come back in the error with a null
 * connection.
 */
#include "client/dial.hpp"

#include <openssl/ssl.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/format.hpp"
#include "proto/stream_conn.hpp"
#include "proto/tcp_conn.hpp"

namespace zarnik::client {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using TlsStream = ssl::stream<tcp::socket>;

namespace {

std::string joinHostPort(const std::string& host, const std::string& port) {
  // A colon in the host marks an IPv6 address, which needs brackets to keep the port apart: ::1
  // and 443 give [::1]:443.
  return host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
}

base::Error tlsError(const std::string& host, boost::system::error_code ec) {
  return base::Error::fromCode(ec, base::format("tls %s: %s", {host, ec.message()}));
}

asio::awaitable<std::pair<base::Error, proto::ConnPtr>> handshake(
    tcp::socket socket, const std::string& host, std::chrono::steady_clock::time_point deadline) {
  ssl::context ctx(ssl::context::tls_client);
  boost::system::error_code ec;
  ctx.set_default_verify_paths(ec);
  if (ec) co_return std::pair{tlsError(host, ec), nullptr};
  SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
  TlsStream stream(std::move(socket), ctx);
  stream.set_verify_mode(ssl::verify_peer);
  // verify_peer checks the certificate chain; this callback adds the check that the certificate
  // was issued for this host.
  stream.set_verify_callback(ssl::host_name_verification(host));
  // Sends the name in the TLS hello, so a server with several hosts can choose the matching
  // certificate.
  SSL_set_tlsext_host_name(stream.native_handle(), host.c_str());

  // The handler may run after the handshake is over; then it must not touch the stream.
  struct Watch {
    bool late = false;
    bool over = false;
  };
  auto watch = std::make_shared<Watch>();
  asio::steady_timer timer(stream.get_executor(), deadline);
  timer.async_wait([watch, &stream](boost::system::error_code wec) {
    if (wec || watch->over) return;
    // The cancelled handshake fails with an abort error; this flag lets it be reported as a
    // timeout instead.
    watch->late = true;
    stream.next_layer().cancel(wec);
  });
  std::tie(ec) = co_await stream.async_handshake(ssl::stream_base::client,
                                                 asio::as_tuple(asio::use_awaitable));
  // Set before the cancel, which cannot take back a handler already queued with no error.
  watch->over = true;
  timer.cancel();
  if (ec) co_return std::pair{tlsError(host, watch->late ? asio::error::timed_out : ec), nullptr};
  co_return std::pair{base::Error{},
                      std::make_shared<proto::StreamConn<TlsStream>>(std::move(stream))};
}

bool cancelled(asio::cancellation_state state) {
  return state.cancelled() != asio::cancellation_type::none;
}

// Runs on a coroutine of its own, whose cancellation reaches every wait of the lookup, the
// connect and the handshake.
asio::awaitable<std::pair<base::Error, proto::ConnPtr>> connect(ServerAddress server,
                                                                std::chrono::milliseconds limit) {
  co_await asio::this_coro::throw_if_cancelled(false);  // a cancelled step reports an error
  // Fixed before connecting, so the handshake gets only what is left: with a limit of 10 s and 3 s
  // spent connecting, 7 s.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Only the exact scheme http gets port 80 and skips TLS; any other value, even an empty one,
  // gets 443 and the handshake.
  const std::string port = !server.port.empty()      ? server.port
                           : server.scheme == "http" ? "80"
                                                     : "443";
  const std::string address = joinHostPort(server.host, port);
  auto [err, socket] = co_await proto::connectSocket(address, limit);
  if (err) co_return std::pair{err, nullptr};
  // A stop can arrive just as the connect succeeds and so leave no error; without this check the
  // dial would carry on.
  if (cancelled(co_await asio::this_coro::cancellation_state)) {
    co_return std::pair{
        base::Error::fromCode(boost::system::error_code(asio::error::operation_aborted)), nullptr};
  }
  if (server.scheme == "http")
    co_return std::pair{base::Error{}, proto::tcpConn(std::move(socket))};
  co_return co_await handshake(std::move(socket), server.host, deadline);
}

}  // namespace

asio::awaitable<std::pair<base::Error, proto::ConnPtr>> dial(const ServerAddress& server,
                                                             std::chrono::milliseconds limit,
                                                             asio::cancellation_slot stop) {
  auto result = co_await asio::co_spawn(co_await asio::this_coro::executor, connect(server, limit),
                                        asio::bind_cancellation_slot(stop, asio::use_awaitable));
  // Removes the handler the spawned coroutine left in the slot, so a later stop signal does not
  // reach a finished dial.
  if (stop.is_connected()) stop.clear();
  co_return result;
}

}  // namespace zarnik::client

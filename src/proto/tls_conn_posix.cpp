/*
 * Opens the client side of a TLS connection with OpenSSL: it prepares a context, shakes hands over
 * the given socket before the deadline and hands the finished stream on as a StreamConn.
 */
#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "base/await.hpp"
#include "base/deadline.hpp"
#include "base/format.hpp"
#include "proto/stream_conn.hpp"
#include "proto/tls_conn.hpp"

namespace zarnik::proto {

namespace ssl = asio::ssl;
using asio::ip::tcp;
using TlsStream = ssl::stream<tcp::socket>;

namespace {

base::Error tlsError(const std::string& host, boost::system::error_code ec) {
  return base::Error::fromCode(ec, base::format("tls %s: %s", {host, ec.message()}));
}

}  // namespace

asio::awaitable<base::Result<ConnPtr>> tlsConn(
    tcp::socket socket, const std::string& host, std::chrono::steady_clock::time_point deadline) {
  ssl::context ctx(ssl::context::tls_client);
  boost::system::error_code ec;
  ctx.set_default_verify_paths(ec);
  if (ec) co_return tlsError(host, ec);
  SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
  TlsStream stream(std::move(socket), ctx);
  stream.set_verify_mode(ssl::verify_peer);
  stream.set_verify_callback(ssl::host_name_verification(host));
  // The verify callback above only judges the certificate that arrives. The name sent to the
  // server is set apart from it, and before the handshake, because it travels in the first
  // message.
  SSL_set_tlsext_host_name(stream.native_handle(), host.c_str());

  auto shaken = co_await base::withDeadline(
      stream.async_handshake(ssl::stream_base::client, base::kTuple), deadline);
  // An empty `shaken` counts as a timeout; otherwise the tuple's first element is the handshake's
  // own error.
  ec = shaken ? std::get<0>(*shaken) : asio::error::timed_out;
  if (ec) co_return tlsError(host, ec);
  co_return std::make_shared<StreamConn<TlsStream>>(std::move(stream));
}

}  // namespace zarnik::proto

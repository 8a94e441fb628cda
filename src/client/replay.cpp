/*
 * Sends a request to the local target once more, with no visitor waiting, and records what happens
 * in a new exchange. Replay() hands that exchange back without waiting for the task, so a caller
 * can take snapshots while the answer is still arriving. A failed dial records the 502 page as the
 * response, a failed write records no response, and both then finish the exchange as the normal
 * end does.
 */
#include "client/replay.hpp"

#include <boost/asio/use_awaitable.hpp>

#include "base/format.hpp"
#include "base/http_write.hpp"
#include "base/io_thread.hpp"
#include "proto/copy.hpp"
#include "proto/tcp_conn.hpp"

namespace zarnik::client {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> replayTask(ExchangePtr x, std::string request, std::string target,
                                 ReplayLimits limits) {
  // Recorded before dialing, so the exchange shows its request even when the target is down.
  requestWriter{x.get()}.Write(request);
  auto [err, conn] = co_await proto::dialTCP(target, limits.dial);
  if (err) {
    responseWriter{x.get()}.Write(replayBadGateway(target));
    x->finish();
    co_return;
  }
  // Set once, after the dial's own limit has been spent, and not renewed between the write and the
  // answer.
  conn->setDeadline(std::chrono::steady_clock::now() + limits.deadline);
  auto [wec, written] = co_await conn->write(asio::buffer(request));
  if (wec) {
    conn->close();
    x->finish();
    co_return;
  }
  // No destination: the answer only goes to the exchange.
  co_await proto::copy(nullptr, conn, proto::CopyEnd::closeBoth,
                       [&x](std::string_view bytes) { responseWriter{x.get()}.Write(bytes); });
  x->finish();
}

}  // namespace

// No length: the answer ends where the recording does.
std::string replayBadGateway(std::string_view target) {
  namespace bh = boost::beast::http;
  bh::response<bh::string_body> res{bh::status::bad_gateway, 11};
  res.set(bh::field::content_type, "text/plain; charset=utf-8");
  res.body() = base::format("Lokal xizmat (%s) javob bermadi.\n", {target});
  return base::http::toBytes(res);
}

ExchangePtr Replay(const asio::any_io_executor& ex, std::string request, std::string target,
                   ReplayLimits limits) {
  auto x = std::make_shared<Exchange>();
  base::spawn(ex, replayTask(x, std::move(request), std::move(target), limits));
  return x;
}

}  // namespace zarnik::client

// Bulk data over loopback TCP: directly, through one multiplexed stream, and through 64 streams
// at once. Each end runs on a network thread of its own, as the two processes of a tunnel do.

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include "base/io_thread.hpp"
#include "proto/mux/session.hpp"
#include "proto/tcp_conn.hpp"

namespace {

using namespace zarnik;
namespace asio = boost::asio;
using asio::ip::tcp;
using proto::ConnPtr;
using Clock = std::chrono::steady_clock;

// 512 MiB, which 64 streams share evenly at 8 MiB each. A number of streams that does not divide
// it would leave the remainder unsent.
constexpr std::size_t kTotal = std::size_t{512} << 20;  // bytes per run
constexpr std::size_t kChunk = 256 * 1024;

// A connected pair of TCP connections, `a` on io A, `b` on io B.
std::pair<ConnPtr, ConnPtr> tcpPair(base::IoThread& a, base::IoThread& b) {
  tcp::acceptor listener(b.context(), {asio::ip::make_address("127.0.0.1"), 0});
  const auto endpoint = listener.local_endpoint();
  // The accept waits on b's thread while the connect below runs on a's, so each socket belongs to
  // the context of its own end.
  auto pending = asio::co_spawn(
      b.context(),
      [&]() -> asio::awaitable<std::optional<tcp::socket>> {
        co_return co_await listener.async_accept(asio::use_awaitable);
      },
      asio::use_future);
  auto connected = base::runOn(a.context(), [&]() -> asio::awaitable<std::optional<tcp::socket>> {
    tcp::socket s(a.context());
    co_await s.async_connect(endpoint, asio::use_awaitable);
    co_return std::move(s);
  }());
  // Blocks until the accept is done. The coroutine uses `listener` by reference, so this function
  // must not return earlier.
  auto accepted = std::move(*pending.get());
  return {proto::tcpConn(std::move(*connected)), proto::tcpConn(std::move(accepted))};
}

asio::awaitable<void> sendBytes(ConnPtr c, std::size_t total) {
  std::vector<char> buf(kChunk, 'x');
  for (std::size_t sent = 0; sent < total;) {
    const std::size_t n = std::min(kChunk, total - sent);
    // Each write starts at the buffer's beginning, whatever part of the last one was taken,
    // because all its bytes are the same.
    auto [ec, k] = co_await c->write(asio::buffer(buf.data(), n));
    if (ec) {
      std::fprintf(stderr, "write: %s\n", ec.message().c_str());
      // After an error the rest is not sent, and the run's speed is worked out from the bytes that
      // arrived.
      co_return;
    }
    sent += k;
  }
}

asio::awaitable<std::size_t> receiveBytes(ConnPtr c, std::size_t total) {
  std::vector<char> buf(kChunk);
  std::size_t got = 0;
  while (got < total) {
    auto [ec, n] = co_await c->readSome(asio::buffer(buf));
    // Counted before the error is looked at, so bytes delivered together with an error or the end
    // of the stream are not lost.
    got += n;
    if (ec) break;
  }
  co_return got;
}

double direct(base::IoThread& a, base::IoThread& b) {
  auto [ca, cb] = tcpPair(a, b);
  const auto start = Clock::now();
  // Started without waiting, so that sending and receiving overlap; the clock stops when the
  // receiver has its last byte.
  base::spawn(a.context().get_executor(), sendBytes(ca, kTotal));
  const auto got = base::runOn(b.context(), receiveBytes(cb, kTotal));
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  // Each connection is closed on the network thread that it runs on, not from the calling thread.
  base::runOn(a.context(), [&]() -> asio::awaitable<void> {
    ca->close();
    co_return;
  }());
  base::runOn(b.context(), [&]() -> asio::awaitable<void> {
    cb->close();
    co_return;
  }());
  // Decimal megabytes: 536,870,912 bytes in 0.25 s give about 2147 MB/s.
  return static_cast<double>(got) / secs / 1e6;
}

double multiplexed(base::IoThread& a, base::IoThread& b, int streams) {
  auto [ca, cb] = tcpPair(a, b);
  auto client = base::runOn(a.context(), [&]() -> asio::awaitable<proto::SessionPtr> {
    co_return proto::Session::startClient(ca);
  }());
  auto server = base::runOn(b.context(), [&]() -> asio::awaitable<proto::SessionPtr> {
    co_return proto::Session::startServer(cb);
  }());
  const std::size_t each = kTotal / static_cast<std::size_t>(streams);
  const auto start = Clock::now();
  // The senders run until every byte is written, so closing afterwards cuts nothing short.
  auto sending = asio::co_spawn(
      a.context(),
      [&]() -> asio::awaitable<void> {
        int finished = 0;
        // Never expires by itself; the last sender cancels it to wake the wait below. The counter
        // needs no lock, as all these coroutines run on a's single thread.
        asio::steady_timer done(a.context(), Clock::time_point::max());
        for (int i = 0; i < streams; ++i) {
          auto opened = co_await client->open();
          if (!opened) co_return;
          const ConnPtr s = *opened;
          // The lambda captures nothing and takes all it needs as parameters, since the lambda
          // object is gone after this statement while its coroutine runs on. `finished` and `done`
          // are references into the outer coroutine, which therefore has to outlive the senders.
          base::spawn(a.context().get_executor(),
                      [](ConnPtr s, std::size_t each, int& finished, int streams,
                         asio::steady_timer& done) -> asio::awaitable<void> {
                        co_await sendBytes(s, each);
                        if (++finished == streams) done.cancel();
                      }(s, each, finished, streams, done));
        }
        // The check comes first because a cancel with nobody waiting is lost, and the wait would
        // then never end. The tuple form delivers the cancellation as an error code instead of an
        // exception.
        if (finished < streams) co_await done.async_wait(asio::as_tuple(asio::use_awaitable));
      },
      asio::use_future);
  const auto got = base::runOn(b.context(), [&]() -> asio::awaitable<std::size_t> {
    std::size_t total = 0;
    int finished = 0;
    asio::steady_timer done(b.context(), Clock::time_point::max());
    // Streams are taken in the order in which they arrive. Which one is which does not matter, as
    // all carry the same number of bytes.
    for (int i = 0; i < streams; ++i) {
      auto accepted = co_await server->accept();
      if (!accepted) break;
      const ConnPtr s = *accepted;
      base::spawn(b.context().get_executor(),
                  [](ConnPtr s, std::size_t each, std::size_t& total, int& finished, int streams,
                     asio::steady_timer& done) -> asio::awaitable<void> {
                    total += co_await receiveBytes(s, each);
                    if (++finished == streams) done.cancel();
                  }(s, each, total, finished, streams, done));
    }
    if (finished < streams) co_await done.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return total;
  }());
  // Waits for the senders too, and passes on an exception from their coroutine. The time it takes
  // is part of the measured run.
  sending.get();
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  base::runOn(a.context(), [&]() -> asio::awaitable<void> {
    client->close();
    co_return;
  }());
  base::runOn(b.context(), [&]() -> asio::awaitable<void> {
    server->close();
    co_return;
  }());
  return static_cast<double>(got) / secs / 1e6;
}

}  // namespace

int main() {
  base::IoThread a;
  base::IoThread b;
  // A warm-up run, so that the first measured run does not pay for first-touch page faults.
  direct(a, b);
  // The machine is shared: the three kinds take turns, and each keeps its best round.
  constexpr int kRounds = 3;
  // Zero lies below any real speed, so the first round always replaces it.
  double d = 0, one = 0, many = 0;
  for (int r = 0; r < kRounds; ++r) {
    d = std::max(d, direct(a, b));
    one = std::max(one, multiplexed(a, b, 1));
    many = std::max(many, multiplexed(a, b, 64));
  }
  std::printf("moved %zu MiB per run over loopback TCP, best of %d rounds\n", kTotal >> 20,
              kRounds);
  std::printf("(a) direct TCP          %8.0f MB/s\n", d);
  // The ratio is the share of the direct speed that is kept: 1.00 would mean that multiplexing
  // costs nothing.
  std::printf("(b) one stream          %8.0f MB/s  ratio %.2f\n", one, one / d);
  std::printf("(c) 64 streams at once  %8.0f MB/s  ratio %.2f\n", many, many / d);
  return 0;
}

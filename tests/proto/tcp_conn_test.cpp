#include <gtest/gtest.h>

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vector>

#include "base/io_thread.hpp"
#include "proto/tcp_conn.hpp"

namespace zarnik::proto {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

TEST(TcpConn, DeadlineFailsAWaitingReadWithTimeout) {
  base::IoThread io;
  tcp::acceptor listener(io.context(), {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = listener.local_endpoint().port();
  const auto ec = base::runOn(io.context(), [&]() -> asio::awaitable<error_code> {
    auto [err, conn] = co_await dialTCP("127.0.0.1:" + std::to_string(port), 1s);
    EXPECT_FALSE(err);
    auto peer = co_await listener.async_accept(asio::use_awaitable);
    conn->setDeadline(std::chrono::steady_clock::now() + 50ms);
    char c;
    auto [rec, n] = co_await conn->readSome(asio::buffer(&c, 1));
    conn->close();
    co_return rec;
  }());
  EXPECT_EQ(ec, asio::error::timed_out);
}

// The writer that may not lend its buffers across a wait: a full connection takes nothing and
// says so at once, the wait ends when the peer reads, or fails at the deadline.
TEST(TcpConn, WriteNowTakesWhatFitsAndWaitsWithoutBuffers) {
  base::IoThread io;
  tcp::acceptor listener(io.context(), {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = listener.local_endpoint().port();
  base::runOn(io.context(), [&]() -> asio::awaitable<void> {
    auto [err, conn] = co_await dialTCP("127.0.0.1:" + std::to_string(port), 1s);
    EXPECT_FALSE(err);
    auto peer = co_await listener.async_accept(asio::use_awaitable);
    EXPECT_TRUE(conn->canWriteNow());
    const std::vector<char> chunk(256 * 1024, 'x');
    const std::array<asio::const_buffer, 1> bufs{asio::buffer(chunk)};
    std::size_t sent = 0;
    for (;;) {
      auto [ec, n] = conn->writeNow(bufs);
      sent += n;
      if (ec) {
        EXPECT_EQ(ec, asio::error::would_block);
        break;
      }
    }

    conn->setDeadline(std::chrono::steady_clock::now() + 50ms);
    const error_code late = co_await conn->waitWritable();
    EXPECT_EQ(late, asio::error::timed_out);
    conn->setDeadline(std::nullopt);

    std::vector<char> sink(1 << 20);
    for (std::size_t got = 0; got < sent;) {
      const std::size_t n = co_await peer.async_read_some(asio::buffer(sink), asio::use_awaitable);
      got += n;
    }
    const error_code ready = co_await conn->waitWritable();
    EXPECT_FALSE(ready);
    auto [ec, n] = conn->writeNow(bufs);
    EXPECT_FALSE(ec);
    EXPECT_GT(n, 0u);
    conn->close();
  }());
}

TEST(TcpConn, DialErrorsNameTheAddress) {
  base::IoThread io;
  tcp::acceptor closed(io.context(), {asio::ip::make_address("127.0.0.1"), 0});
  const auto address = "127.0.0.1:" + std::to_string(closed.local_endpoint().port());
  closed.close();
  const auto err = base::runOn(io.context(), [&]() -> asio::awaitable<base::Error> {
    auto [e, conn] = co_await dialTCP(address, 1s);
    co_return e;
  }());
  ASSERT_TRUE(err);
  EXPECT_NE(err.text().find(address), std::string::npos);
}

}  // namespace
}  // namespace zarnik::proto

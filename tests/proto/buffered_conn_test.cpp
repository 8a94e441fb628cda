/*
 * Checks that a connection wrapped together with bytes read earlier hands those out first, then
 * carries on with the socket, and that writes reach the peer. Both tests wrap one end of a
 * loopback pair and drive the other by hand, the second with a session on top.
 */
#include <gtest/gtest.h>

#include "mux_peer.hpp"
#include "proto/buffered_conn.hpp"
#include "test_tasks.hpp"

namespace zarnik::proto::testing {
namespace {

asio::awaitable<std::pair<ConnPtr, tcp::socket>> tcpPair() {
  auto ex = co_await asio::this_coro::executor;
  tcp::acceptor listener(ex, {asio::ip::make_address("127.0.0.1"), 0});
  tcp::socket a(ex);
  // The system completes the connect from the listen queue, so one coroutine can connect first and
  // accept afterwards.
  co_await a.async_connect(listener.local_endpoint(), asio::use_awaitable);
  auto b = co_await listener.async_accept(asio::use_awaitable);
  co_return std::pair{tcpConn(std::move(a)), std::move(b)};
}

TEST(BufferedConn, ServesLeftoverBytesBeforeTheConnection) {
  base::IoThread io;
  zarnik::testing::runGuarded(io.context(), []() -> asio::awaitable<void> {
    auto [conn, peer] = co_await tcpPair();
    auto buffered = bufferedConn(conn, "abc");
    co_await asio::async_write(peer, asio::buffer("def", 3), asio::use_awaitable);
    char b[8];
    std::string got;
    // Room for two of the three leftover bytes: the "c" must be kept for the next read. The loop
    // then gathers the rest, as a read may return less than asked.
    auto [e1, n1] = co_await buffered->readSome(asio::buffer(b, 2));
    got.append(b, n1);
    while (got.size() < 6) {
      auto [ec, n] = co_await buffered->readSome(asio::buffer(b));
      EXPECT_FALSE(ec);
      if (ec) break;
      got.append(b, n);
    }
    EXPECT_EQ(n1, 2u);
    EXPECT_EQ(got, "abcdef");
    const char out[] = "xy";
    co_await buffered->write(asio::buffer(out, 2));
    char back[2];
    co_await asio::async_read(peer, asio::buffer(back), asio::use_awaitable);
    EXPECT_EQ(std::string(back, 2), "xy");
    buffered->close();
  }());
}

TEST(BufferedConn, FramesThatCameWithTheHandshakeReachTheSession) {
  base::IoThread io;
  zarnik::testing::runGuarded(io.context(), []() -> asio::awaitable<void> {
    auto [conn, socket] = co_await tcpPair();
    // The peer never sends this ping; its value 5 comes back in the answer's last four bytes.
    const Bytes ping = frame(mux::FrameType::ping, mux::kSyn, 0, 5);
    auto session = Session::startClient(bufferedConn(conn, std::string(ping.begin(), ping.end())),
                                        quietConfig());
    RawPeer peer(std::move(socket));
    const auto answer = co_await peer.nextHex();
    EXPECT_EQ(answer, "00 02 00 02 00 00 00 00 00 00 00 05");
    session->close();
  }());
}

}  // namespace
}  // namespace zarnik::proto::testing

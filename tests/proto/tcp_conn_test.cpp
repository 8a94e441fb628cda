/*
 * Dials loopback listeners through dialTCP and checks what the returned connection, or the
 * returned error, tells the caller. Each test binds to port 0, reads back the port the system
 * picked and passes a coroutine to base::runOn, whose result is then checked in the test body. The
 * coroutines capture the test's locals by reference, so the IoThread and the listeners have to
 * outlive the runOn call.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/error_text.hpp"
#include "base/http/loopback_gate.hpp"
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
    auto conn = (co_await dialTCP("127.0.0.1:" + std::to_string(port), 1s)).value();
    // The listener's backlog completes the dial before anyone accepts, so one coroutine can do
    // both in turn. The peer stays in scope and never writes: were it destroyed, the read below
    // would end with end of file, not with the deadline.
    auto peer = co_await listener.async_accept(asio::use_awaitable);
    conn->setDeadline(std::chrono::steady_clock::now() + 50ms);
    char c;
    auto [rec, n] = co_await conn->readSome(asio::buffer(&c, 1));
    conn->close();
    co_return rec;
  }());
  EXPECT_EQ(ec, asio::error::timed_out);
}

TEST(TcpConn, ADialToAGatedServerIsAdmittedUntilItCloses) {
  base::IoThread io;
  tcp::acceptor gated(io.context(), {asio::ip::make_address("127.0.0.1"), 0});
  tcp::acceptor open(io.context(), {asio::ip::make_address("127.0.0.1"), 0});
  // The gate is built for the first listener's endpoint only; the second listener is the control
  // that must never be admitted.
  const base::LoopbackGate gate(gated.local_endpoint());
  const auto admitted = base::runOn(io.context(), [&]() -> asio::awaitable<std::vector<bool>> {
    std::vector<bool> seen;
    for (auto* listener : {&gated, &open}) {
      const auto address = "127.0.0.1:" + std::to_string(listener->local_endpoint().port());
      auto conn = (co_await dialTCP(address, 1s)).value();
      auto peer = co_await listener->async_accept(asio::use_awaitable);
      // Seen from the server, the remote endpoint is the dialer's own address and port. The gated
      // pass yields true then false around close(), the open pass false twice, hence {true, false,
      // false, false}.
      seen.push_back(gate.admits(peer.remote_endpoint()));
      conn->close();
      seen.push_back(gate.admits(peer.remote_endpoint()));
    }
    co_return seen;
  }());
  EXPECT_EQ(admitted, (std::vector<bool>{true, false, false, false}));
}

TEST(TcpConn, DialErrorsNameTheAddress) {
  base::IoThread io;
  tcp::acceptor closed(io.context(), {asio::ip::make_address("127.0.0.1"), 0});
  const auto address = "127.0.0.1:" + std::to_string(closed.local_endpoint().port());
  // Closing the listener leaves a port that was just bound and now has nobody listening, so the
  // dial is refused.
  closed.close();
  const auto err = base::runOn(io.context(), [&]() -> asio::awaitable<base::Error> {
    const base::Error e = (co_await dialTCP(address, 1s)).error();
    co_return e;
  }());
  ASSERT_TRUE(err);
  EXPECT_NE(base::message(err).find(address), std::string::npos);
}

TEST(TcpConn, AFailedLookupCarriesItsHost) {
  base::IoThread io;
  tcp::acceptor closed(io.context(), {asio::ip::make_address("127.0.0.1"), 0});
  const auto refused = "127.0.0.1:" + std::to_string(closed.local_endpoint().port());
  closed.close();
  // A service name no system knows fails the lookup without asking a name server.
  const struct {
    std::string address;
    std::optional<std::string> host;
  } cases[] = {
      {"localhost:no-such-service-zq", "localhost"},
      {":no-such-service-zq", "localhost"},  // an empty host is this machine
      {refused, std::nullopt},
      {"localhost", std::nullopt},  // no port: nothing was looked up
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto err = base::runOn(io.context(), [&]() -> asio::awaitable<base::Error> {
      const base::Error e = (co_await dialTCP(c.address, 5s)).error();
      co_return e;
    }());
    ASSERT_TRUE(err);
    EXPECT_EQ(failedLookup(err), c.host) << err;
  }
}

}  // namespace
}  // namespace zarnik::proto

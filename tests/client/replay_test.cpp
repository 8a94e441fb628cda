/*
 * Replays requests against a local service that the test plays itself, and checks the bytes sent
 * as well as what the exchange recorded. Replay() is not awaited: it hands back an exchange that
 * fills in while the test accepts, reads and answers on the same executor. Results are read
 * through whenDone(), because a snapshot taken earlier could miss part of the answer.
 */
#include "client/replay.hpp"

#include <gtest/gtest.h>

#include "base/io_thread.hpp"
#include "sockets.hpp"
#include "test_tasks.hpp"

namespace zarnik::client {
namespace {

using namespace std::chrono_literals;
using namespace zarnik::testing;
namespace asio = boost::asio;

// The pointer is taken by value, so the coroutine's frame keeps the exchange alive for as long as
// the wait lasts.
asio::awaitable<Snapshot> whenDone(ExchangePtr x) {
  co_await waitFor([&] { return x->snapshot().Done; });
  co_return x->snapshot();
}

TEST(Replay, SendsTheWholeRequestAndRecordsABoundedPrefix) {
  base::IoThread io;
  zarnik::testing::runGuarded(io.context(), []() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    tcp::acceptor service(ex, loopback());
    std::string request = "POST /upload HTTP/1.1\r\nHost: a\r\nContent-Length: ";
    request += "299940\r\n\r\n";
    request += std::string(300000 - request.size(), 'b');
    EXPECT_EQ(request.size(), 300000u);
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

    auto x = Replay(ex, request, address(service));
    auto s = co_await service.async_accept(asio::use_awaitable);
    const auto got = co_await readExactly(s, request.size());
    co_await writeAll(s, answer);
    s.close();
    const auto snap = co_await whenDone(x);

    EXPECT_TRUE(got == request) << "every byte is sent";
    EXPECT_EQ(snap.RequestSize, 300000);
    // The record stops at 131072 bytes (128 KiB) while RequestSize still counts all 300000. The
    // cut request makes Complete() false although the answer was kept whole.
    EXPECT_EQ(snap.Request.size(), 131072u);
    EXPECT_TRUE(snap.Request == request.substr(0, 131072));
    EXPECT_EQ(snap.Response, answer);
    EXPECT_FALSE(snap.Complete());
  }());
}

TEST(Replay, RecordsItsOwn502WhenTheServiceIsDown) {
  base::IoThread io;
  zarnik::testing::runGuarded(io.context(), []() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    tcp::acceptor closed(ex, loopback());
    // The address is read while the acceptor is open, since a closed one has no local endpoint.
    // Closing it then leaves a port where nothing listens.
    const auto target = address(closed);
    closed.close();
    const std::string request = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
    const auto snap = co_await whenDone(Replay(ex, request, target));
    EXPECT_EQ(snap.Request, request);
    EXPECT_EQ(snap.Response,
              "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
              "Lokal xizmat (" +
                  target + ") javob bermadi.\n");
  }());
}

TEST(Replay, EndsAtTheDeadlineWhenTheServiceKeepsTheConnectionOpen) {
  base::IoThread io;
  zarnik::testing::runGuarded(io.context(), []() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    tcp::acceptor service(ex, loopback());
    const std::string request = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
    const std::string answer = "HTTP/1.1 204 No Content\r\n\r\n";
    // The service never closes `s` during the wait, so no end of stream arrives and the 100 ms
    // deadline bounds the exchange.
    auto x = Replay(ex, request, address(service), {.dial = 5s, .deadline = 100ms});
    auto s = co_await service.async_accept(asio::use_awaitable);
    co_await readExactly(s, request.size());
    co_await writeAll(s, answer);
    const auto snap = co_await whenDone(x);  // while `s` is still open
    EXPECT_EQ(snap.Response, answer);
    EXPECT_TRUE(snap.Complete());
  }());
}

}  // namespace
}  // namespace zarnik::client

/*
 * Runs replay() against loopback sockets and checks both what reaches the service and what the
 * exchange records. replay() returns its exchange at once and works on in the background;
 * meanwhile the test coroutine plays the service: it accepts, reads the request, writes a scripted
 * answer and waits in whenDone for the final snapshot. One test has no service listening and
 * expects the program's own answer instead.
 */
#include "inspector/replay.hpp"

#include <gtest/gtest.h>

#include "base/io_thread.hpp"
#include "sockets.hpp"
#include "test_tasks.hpp"

namespace zarnik::inspector {
namespace {

using namespace std::chrono_literals;
using namespace zarnik::testing;
namespace asio = boost::asio;

// The pointer is taken by value so that the coroutine's frame keeps the exchange alive while it
// waits. There is no time limit here: an exchange that never gets done is left to the guard around
// the test.
asio::awaitable<capture::Snapshot> whenDone(capture::ExchangePtr x) {
  co_await waitFor([&] { return x->snapshot().done; });
  co_return x->snapshot();
}

TEST(Replay, SendsTheWholeRequestAndRecordsABoundedPrefix) {
  base::IoThread io;
  zarnik::testing::runGuarded(io.context(), []() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    tcp::acceptor service(ex, loopback());
    std::string request = "POST /upload HTTP/1.1\r\nHost: a\r\nContent-Length: ";
    request += "299940\r\n\r\n";
    // Fills the request up to 300000 bytes in all, head included, which is well past what the
    // record keeps.
    request += std::string(300000 - request.size(), 'b');
    EXPECT_EQ(request.size(), 300000u);
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

    auto x = replay(ex, request, address(service));
    auto s = co_await service.async_accept(asio::use_awaitable);
    const auto got = co_await readExactly(s, request.size());
    co_await writeAll(s, answer);
    s.close();
    const auto snap = co_await whenDone(x);

    // Compared inside EXPECT_TRUE, so a failure does not print 300000 bytes.
    EXPECT_TRUE(got == request) << "every byte is sent";
    EXPECT_EQ(snap.requestSize, 300000);
    // The record keeps the first 131072 bytes, while requestSize counts everything sent.
    EXPECT_EQ(snap.request.size(), 131072u);
    EXPECT_TRUE(snap.request == request.substr(0, 131072));
    EXPECT_EQ(snap.response, answer);
    // The request was cut in the record, so the snapshot is not complete, although the exchange
    // itself ended well.
    EXPECT_FALSE(snap.complete());
  }());
}

TEST(Replay, RecordsItsOwn502WhenTheServiceIsDown) {
  base::IoThread io;
  zarnik::testing::runGuarded(io.context(), []() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    tcp::acceptor closed(ex, loopback());
    // Read before the close, because a closed acceptor no longer has an address to give. Closing
    // it leaves a port where nobody listens.
    const auto target = address(closed);
    closed.close();
    const std::string request = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
    const auto snap = co_await whenDone(replay(ex, request, target));
    EXPECT_EQ(snap.request, request);
    // The 502 is recorded like a service's answer, and its text names the address that failed.
    EXPECT_EQ(snap.response,
              "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
              "Lokal xizmat (" +
                  target + ") javob bermadi.\n");
  }());
}

TEST(Replay, EndsWithTheFinalAnswerByItsFramingOrTheClose) {
  struct Case {
    const char* name;
    std::string request;
    std::string answer;  // what the replay records
    std::string after;   // sent with it, not part of it
    bool serviceCloses;  // after sending; otherwise it keeps the connection open
  };
  const std::string get = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
  // The length in the head does not always decide: answers to HEAD, 204 and 304 end with the head,
  // even when Content-Length says 5 or 10. Interim 1xx answers are recorded but do not end the
  // replay, while 101 does. A chunked answer ends after its trailers' blank line, not at the zero
  // chunk.
  const Case cases[] = {
      {"content length", get, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "", false},
      {"chunked with trailers", get,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-Sum: 1\r\n\r\n",
       "", false},
      {"answer to HEAD", "HEAD / HTTP/1.1\r\nHost: a\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "", false},
      {"no content", get, "HTTP/1.1 204 No Content\r\n\r\n", "", false},
      {"not modified", get, "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n", "", false},
      {"interim answers first", get,
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       "", false},
      {"bytes after the answer", get, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       "HTTP/1.1 200 OK\r\n\r\nstray", false},
      {"body ending by the close", get, "HTTP/1.1 200 OK\r\n\r\nuntil the end", "", true},
      // A replay does not speak the new protocol: it ends with the head, the connection open.
      {"protocol switch", "GET / HTTP/1.1\r\nUpgrade: websocket\r\n\r\n",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n", "\x81\x02hi", false},
      {"a tunnel made", "CONNECT / HTTP/1.1\r\n\r\n", "HTTP/1.1 200 Connection Established\r\n\r\n",
       "", false},
      {"not HTTP", get, "SSH-2.0-server\r\n", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::IoThread io;
    // The coroutine reads the case through the closure's references, so it has to finish before
    // runGuarded returns.
    zarnik::testing::runGuarded(io.context(), [&]() -> asio::awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      tcp::acceptor service(ex, loopback());
      // The deadline is far: a replay that waits for it fails the test at the watchdog.
      auto x = replay(ex, c.request, address(service), {.dial = 5s, .deadline = 1h});
      auto s = co_await service.async_accept(asio::use_awaitable);
      const auto got = co_await readExactly(s, c.request.size());
      EXPECT_EQ(got, c.request);
      // Sent in one call, so the extra bytes can arrive together with the answer, and the replay
      // has to cut at the right place itself.
      co_await writeAll(s, c.answer + c.after);
      // For these rows nothing else marks the end of the answer.
      if (c.serviceCloses) s.close();
      const auto snap = co_await whenDone(x);
      EXPECT_EQ(snap.response, c.answer);
      EXPECT_TRUE(snap.complete());
      // The replay closed its connection when it was done.
      if (!c.serviceCloses) {
        // Returns only once the replay's side has closed, and shows that nothing was sent after
        // the request.
        const auto rest = co_await readToEnd(s);
        EXPECT_EQ(rest, "");
      }
    }());
  }
}

TEST(Replay, EndsAtTheDeadlineWhenTheAnswerRunsOnAndTheConnectionStaysOpen) {
  // Neither answer tells where it ends, so only a close or the deadline can finish the replay, and
  // the service never closes.
  for (const std::string answer : {"HTTP/1.1 200 OK\r\n\r\nrunning", "SSH-2.0-server\r\n"}) {
    SCOPED_TRACE(answer);
    base::IoThread io;
    zarnik::testing::runGuarded(io.context(), [&]() -> asio::awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      tcp::acceptor service(ex, loopback());
      const std::string request = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
      // Short, because this test really waits for it; the cases above set an hour so that reaching
      // it counts as a failure.
      auto x = replay(ex, request, address(service), {.dial = 5s, .deadline = 100ms});
      auto s = co_await service.async_accept(asio::use_awaitable);
      co_await readExactly(s, request.size());
      co_await writeAll(s, answer);
      const auto snap = co_await whenDone(x);  // while `s` is still open
      EXPECT_EQ(snap.response, answer);
      // Ending at the deadline does not make the record incomplete: all that arrived was kept.
      EXPECT_TRUE(snap.complete());
    }());
  }
}

}  // namespace
}  // namespace zarnik::inspector

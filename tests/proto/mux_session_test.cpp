// Streams between two sessions, and what a session's end does to everything waiting on it.

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <cstring>

#include "base/await.hpp"
#include "mux_peer.hpp"
#include "proto/mux/errors.hpp"
#include "test_tasks.hpp"

namespace zarnik::proto::testing {
namespace {

using namespace asio::experimental::awaitable_operators;
using mux::FrameType;
using mux::kAck;
using mux::kSyn;

std::uint8_t patternByte(std::size_t seed, std::size_t i) {
  return static_cast<std::uint8_t>((seed * 31 + i * 131 + 7) & 0xff);
}

std::string pattern(std::size_t seed, std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(patternByte(seed, i));
  return s;
}

// Reads until end of stream; the error is the one that stopped the reading.
asio::awaitable<std::pair<error_code, std::string>> readAll(ConnPtr s) {
  std::string out;
  char buf[16 * 1024];
  for (;;) {
    auto [ec, n] = co_await s->readSome(asio::buffer(buf));
    out.append(buf, n);
    if (ec) co_return std::pair{ec, out};
  }
}

// Reads `s` to its end and checks what came and how the reading ended.
asio::awaitable<void> expectRead(ConnPtr s, std::string_view want,
                                 error_code end = asio::error::eof) {
  auto [ec, got] = co_await readAll(std::move(s));
  EXPECT_EQ(ec, end);
  EXPECT_EQ(got, want);
}

// Counts finished tasks; wait() returns once all have finished.
class Latch {
 public:
  Latch(asio::any_io_executor ex, int n)
      : left_(n), timer_(ex, std::chrono::steady_clock::time_point::max()) {}
  void done() {
    if (--left_ == 0) timer_.cancel();
  }
  asio::awaitable<void> wait() {
    if (left_ > 0) co_await timer_.async_wait(base::kTuple);
  }

 private:
  int left_;
  asio::steady_timer timer_;
};

asio::awaitable<void> echo(ConnPtr s) {
  auto [ec, data] = co_await readAll(s);
  if (ec == asio::error::eof) co_await s->write(asio::buffer(data));
  s->close();
}

asio::awaitable<void> echoAll(SessionPtr session) {
  const auto ex = co_await asio::this_coro::executor;
  for (;;) {
    auto s = co_await session->accept();
    if (!s) co_return;
    base::spawn(ex, echo(*s));
  }
}

struct Tally {
  int ok = 0;
  int failed = 0;
};

asio::awaitable<void> roundTrip(SessionPtr session, std::size_t seed, Tally& tally, Latch& latch) {
  const std::string data = pattern(seed, 1 + (seed * 7919) % 20000);
  auto opened = co_await session->open();
  bool good = opened.has_value();
  if (good) {
    const ConnPtr s = *opened;
    auto [wec, n] = co_await s->write(asio::buffer(data));
    s->close();
    auto [rec, back] = co_await readAll(s);
    good = !wec && rec == asio::error::eof && back == data;
  }
  ++(good ? tally.ok : tally.failed);
  latch.done();
}

TEST(MuxSession, ThousandsOfConcurrentStreamsBothWaysArriveIntact) {
  constexpr int kPerSide = 1500;
  base::IoThread io;
  const auto tally = base::runOn(io.context(), []() -> asio::awaitable<Tally> {
    const auto ex = co_await asio::this_coro::executor;
    auto [client, server] = co_await sessionPair();
    base::spawn(ex, echoAll(client));
    base::spawn(ex, echoAll(server));
    Tally tally;
    Latch latch(ex, 2 * kPerSide);
    for (int i = 0; i < kPerSide; ++i) {
      base::spawn(ex, roundTrip(client, 2 * i, tally, latch));
      base::spawn(ex, roundTrip(server, 2 * i + 1, tally, latch));
    }
    co_await latch.wait();
    EXPECT_EQ(client->streamCount(), 0u);
    EXPECT_EQ(server->streamCount(), 0u);
    client->close();
    server->close();
    co_return tally;
  }());
  EXPECT_EQ(tally.ok, 2 * kPerSide);
  EXPECT_EQ(tally.failed, 0);
}

TEST(MuxSession, BulkDataFlowsThroughTheWindow) {
  base::IoThread io;
  zarnik::testing::runGuarded(io.context(), []() -> asio::awaitable<void> {
    const auto ex = co_await asio::this_coro::executor;
    auto [client, server] = co_await sessionPair();
    base::spawn(ex, echoAll(server));
    const std::string data = pattern(3, 6 * 1024 * 1024 + 17);
    auto s = (co_await client->open()).value();
    // Writing everything before reading anything would stall both windows; write in a task.
    base::spawn(ex, [](ConnPtr s, const std::string& data) -> asio::awaitable<void> {
      auto [ec, n] = co_await s->write(asio::buffer(data));
      EXPECT_FALSE(ec);
      s->close();
    }(s, data));
    auto [rec, back] = co_await readAll(s);
    EXPECT_EQ(rec, asio::error::eof);
    EXPECT_TRUE(back == data) << back.size();
    client->close();
    server->close();
  }());
}

TEST(MuxSession, HalfCloseKeepsTheOtherDirectionOpen) {
  base::IoThread io;
  zarnik::testing::runGuarded(io.context(), []() -> asio::awaitable<void> {
    auto [client, server] = co_await sessionPair();
    auto a = (co_await client->open()).value();
    const char hello[] = "hello";
    co_await a->write(asio::buffer(hello, 5));
    a->close();
    auto b = (co_await server->accept()).value();
    co_await expectRead(b, "hello");

    // The closed side still receives until the other side closes too.
    const char world[] = "world";
    auto [wec, wn] = co_await b->write(asio::buffer(world, 5));
    EXPECT_FALSE(wec);
    b->close();
    co_await expectRead(a, "world");

    auto [again, n] = co_await a->write(asio::buffer(hello, 5));
    EXPECT_EQ(again, make_error_code(MuxErrc::streamClosed));
    EXPECT_EQ(client->streamCount(), 0u);
    EXPECT_EQ(server->streamCount(), 0u);
    client->close();
    server->close();
  }());
}

TEST(MuxSession, DeadlineFailsWaitingReadsAndWrites) {
  base::IoThread io;
  zarnik::testing::runGuarded(io.context(), []() -> asio::awaitable<void> {
    auto [session, peer] = co_await rawPair(true);
    auto s = (co_await session->open()).value();
    const auto syn = co_await peer->nextHex();
    co_await peer->sendFrame(FrameType::windowUpdate, kAck, 1, 0);

    s->setDeadline(std::chrono::steady_clock::now() + 20ms);
    char b[8];
    auto [rec, rn] = co_await s->readSome(asio::buffer(b));
    EXPECT_EQ(rec, asio::error::timed_out);

    // The peer grants no more than the first window, so the write waits for window.
    const std::string big(300'000, 'w');
    s->setDeadline(std::chrono::steady_clock::now() + 20ms);
    auto [wec, wn] = co_await s->write(asio::buffer(big));
    EXPECT_EQ(wec, asio::error::timed_out);
    EXPECT_EQ(wn, 262'144u);

    // Without a deadline the stream works again.
    s->setDeadline(std::nullopt);
    co_await peer->sendData(0, 1, 1, 'y');
    auto [again, n] = co_await s->readSome(asio::buffer(b));
    EXPECT_FALSE(again);
    EXPECT_EQ(n, 1u);
    session->close();
  }());
}

TEST(MuxSession, SessionEndWakesEveryWaiter) {
  enum class End { peerCloses, localClose };
  for (const auto how : {End::peerCloses, End::localClose}) {
    base::IoThread io;
    zarnik::testing::runGuarded(io.context(), [&]() -> asio::awaitable<void> {
      MuxConfig config = quietConfig();
      config.acceptBacklog = 1;  // one unanswered open blocks the next
      auto [session, peer] = co_await rawPair(true, config);
      auto s = (co_await session->open()).value();
      const auto syn = co_await peer->nextHex();

      base::Error openErr, acceptErr;
      error_code readErr, writeErr;
      std::size_t written = 0;
      bool waited = false;
      auto opener = [&]() -> asio::awaitable<void> { openErr = (co_await session->open()).error(); };
      auto acceptor = [&]() -> asio::awaitable<void> {
        acceptErr = (co_await session->accept()).error();
      };
      auto reader = [&]() -> asio::awaitable<void> {
        char b[8];
        readErr = (co_await s->readSome(asio::buffer(b))).first;
      };
      const std::string big(300'000, 'w');
      auto writer = [&]() -> asio::awaitable<void> {
        std::tie(writeErr, written) = co_await s->write(asio::buffer(big));
      };
      auto waiter = [&]() -> asio::awaitable<void> {
        co_await session->wait();
        waited = true;
      };
      auto trigger = [&]() -> asio::awaitable<void> {
        // Once the first window's worth has arrived, the writer waits for more window.
        std::size_t got = 0;
        while (got < 262'144) {
          auto f = co_await peer->next();
          if (!f) break;
          got += f->payload.size();
        }
        if (how == End::peerCloses) {
          peer->socket().close();
        } else {
          session->close();
        }
      };
      co_await (opener() && acceptor() && reader() && writer() && waiter() && trigger());
      EXPECT_EQ(openErr, errSessionEnded);
      EXPECT_EQ(acceptErr, errSessionEnded);
      EXPECT_EQ(readErr, asio::error::eof);
      EXPECT_EQ(writeErr, make_error_code(MuxErrc::sessionEnded));
      EXPECT_EQ(written, 262'144u);
      EXPECT_TRUE(waited);
      EXPECT_EQ(session->streamCount(), 0u);
    }());
  }
}

TEST(MuxSession, AbandonedWritesStillSendTheirFrameIntact) {
  // A write that stops waiting (time limit or deadline) leaves its frame queued; the frame
  // must no longer depend on the caller's buffer, which is gone by the time it is written.
  enum class Why { writeTimeout, deadline };
  for (const auto why : {Why::writeTimeout, Why::deadline}) {
    base::IoThread io;
    zarnik::testing::runGuarded(io.context(), [&]() -> asio::awaitable<void> {
      MuxConfig config = quietConfig();
      if (why == Why::writeTimeout) config.connectionWriteTimeout = 100ms;
      auto [session, peer] = co_await rawPair(true, config);
      auto s = (co_await session->open()).value();
      const auto syn = co_await peer->nextHex();
      co_await peer->sendFrame(FrameType::windowUpdate, kAck, 1, 0x7fff0000);
      co_await peer->sendFrame(FrameType::ping, kSyn, 0, 1);
      const auto pong = co_await peer->nextHex();

      // More than the loopback connection buffers, so the frame cannot be written in time.
      constexpr std::size_t kSize = 24 * 1024 * 1024;
      const std::string expected = pattern(5, kSize);
      auto data = std::make_unique<std::string>(expected);
      if (why == Why::deadline) s->setDeadline(std::chrono::steady_clock::now() + 100ms);
      auto [wec, wn] = co_await s->write(asio::buffer(*data));
      EXPECT_EQ(wec, why == Why::writeTimeout ? make_error_code(MuxErrc::writeTimeout)
                                              : error_code(asio::error::timed_out));
      data.reset();
      s->setDeadline(std::nullopt);
      s->close();

      std::size_t got = 0;
      bool intact = true;
      for (;;) {
        auto f = co_await peer->next();
        if (!f || f->h.type != 0) break;
        const std::size_t n = f->payload.size();
        intact = intact && got + n <= kSize &&
                 std::memcmp(f->payload.data(), expected.data() + got, n) == 0;
        got += n;
      }
      EXPECT_EQ(got, kSize);
      EXPECT_TRUE(intact);
      session->close();
    }());
  }
}

// A FIN that finds the send queue full waits for a place however long it takes: dropping it
// would leave the peer waiting for the end of the stream for good.
TEST(MuxSession, AFinWaitsForAPlaceBeyondTheWriteLimit) {
  base::IoThread io;
  zarnik::testing::runGuarded(io.context(), [&]() -> asio::awaitable<void> {
    MuxConfig config = quietConfig();
    config.connectionWriteTimeout = 100ms;
    auto [session, peer] = co_await rawPair(true, config);
    const auto ex = co_await asio::this_coro::executor;
    // Every place of the queue taken by a window's worth of data the peer does not read; the
    // writes give up after the limit, their frames stay queued.
    constexpr int kStreams = 128;
    const std::string data = pattern(9, 256 * 1024);
    std::vector<ConnPtr> streams;
    Latch writes(ex, kStreams);
    for (int i = 0; i < kStreams; ++i) {
      auto s = co_await session->open();
      if (!s) co_return ADD_FAILURE() << s.error();
      streams.push_back(*s);
    }
    for (const auto& s : streams) {
      asio::co_spawn(ex, s->write(asio::buffer(data)),
                     [&writes](std::exception_ptr, IoResult) { writes.done(); });
    }
    co_await writes.wait();
    constexpr std::uint32_t kClosed = 1;  // the client's first stream
    streams[0]->close();
    asio::steady_timer past(ex, 300ms);
    co_await past.async_wait(base::kTuple);

    bool finSeen = false;
    while (!finSeen) {
      auto f = co_await peer->next();
      if (!f) break;
      finSeen = f->h.streamId == kClosed && (f->h.flags & mux::kFin);
    }
    EXPECT_TRUE(finSeen);
    session->close();
  }());
}

TEST(MuxSession, ASessionEndedAtOnceLeavesNoWorkBehind) {
  // With keep-alive on and an hour between pings, a task left waiting after the end would
  // keep run() from returning.
  asio::io_context io;
  tcp::acceptor listener(io, {asio::ip::make_address("127.0.0.1"), 0});
  tcp::socket a(io);
  a.connect(listener.local_endpoint());
  tcp::socket b = listener.accept();
  MuxConfig config;
  config.keepAliveInterval = std::chrono::hours(1);
  auto session = Session::startClient(tcpConn(std::move(a)), config);
  session->close();
  io.run();
  EXPECT_TRUE(session->ended());
}

}  // namespace
}  // namespace zarnik::proto::testing

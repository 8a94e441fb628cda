/*
 * Drives tunnel::run against endpoints where no tunnel ever comes up, and checks how the run ends:
 * with a final error, with retries, or without error after a cancellation. A test makes an
 * IoThread, a RunContext and Options, then blocks in base::runOn until the result is there.
 * Refuser supplies the HTTP answers and counts the requests, while FakeClock replaces the waits so
 * that the retry test needs no real time. The last two tests use a bare acceptor instead, to
 * cancel during a dial and before one.
 */
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>

#include "base/http/http.hpp"
#include "base/io_thread.hpp"
#include "tunnel/run.hpp"
#include "tunnel/whoami.hpp"
#include "coded.hpp"
#include "sockets.hpp"
#include "test_tasks.hpp"

namespace zarnik::tunnel {
namespace {

namespace asio = boost::asio;
namespace http = base::http;
using http::bh::status;
using namespace std::chrono_literals;

// Refuses every connect request with a fixed status and body.
class Refuser {
 public:
  // Port 0 lets the system choose a free port, so address() has to read the real one back from the
  // running server. The handler keeps its own copies of st and body but reaches the counter
  // through this.
  Refuser(base::IoThread& io, status st, std::string body) {
    auto a = http::listen(io.context().get_executor(), "127.0.0.1:0").value();
    server_ = http::Server::start(
        std::move(a), [this, st, body](http::Request& req) -> asio::awaitable<http::Response> {
          ++requests;
          EXPECT_EQ(req.msg.target(), "/_tunnel/connect");
          EXPECT_EQ(req.msg[http::bh::field::upgrade], "tunnel/1");
          EXPECT_EQ(req.msg[http::bh::field::authorization], "Bearer tok");
          http::Response res;
          res.status = st;
          res.body = body;
          co_return res;
        });
  }
  ~Refuser() { server_->stop(); }
  std::string address() const { return "http://" + http::endpointText(server_->local()); }
  // Atomic because the handler counts on the server's executor while the test body reads the value
  // from its own thread.
  std::atomic<int> requests{0};

 private:
  std::shared_ptr<http::Server> server_;
};

// Records the waits and lets them pass at once; cancels the run after `limit` of them.
struct FakeClock {
  std::vector<RunContext::Duration> waits;
  std::size_t limit = 100;
  RunContext::Sleeper sleeper() {
    // The coroutine works through a pointer to this clock, so the clock must outlive the run that
    // sleeps with it.
    return [this](RunContext& ctx, RunContext::Duration d) -> asio::awaitable<void> {
      waits.push_back(d);
      // The check follows the push, so the wait that reaches the limit is recorded too: a limit of
      // 7 leaves seven entries.
      if (waits.size() >= limit) ctx.cancel();
      // One trip through the executor's queue lets other queued handlers run before the wait is
      // over.
      co_await asio::post(ctx.executor(), asio::use_awaitable);
    };
  }
};

Options options(const std::string& server) {
  Options o;
  o.server = server;
  o.token = "tok";
  // No tunnel comes up in these tests, so nothing is ever forwarded to this target.
  o.target = "127.0.0.1:1";
  return o;
}

TEST(Run, FinalAnswersEndTheRun) {
  const struct {
    status st;
    std::string body;
    // A refused token shows the status alone, without the body. The other answers add the body
    // with its outer whitespace trimmed, so an empty body leaves nothing after the comma.
    std::string error;
  } cases[] = {
      {status::unauthorized, "go away", "badTokenStatus(401 Unauthorized)"},
      {status::not_found, "  no such thing \n", "serverStatusText(404 Not Found, no such thing)"},
      {status::upgrade_required, "", "serverStatusText(426 Upgrade Required, )"},
  };
  for (const auto& c : cases) {
    // A fresh thread and server per case make the request count below belong to this case alone.
    base::IoThread io;
    Refuser server(io, c.st, c.body);
    int retries = 0;
    Options o = options(server.address());
    o.onRetry = [&retries](const base::Error&, RunContext::Duration) { ++retries; };
    auto ctx = std::make_shared<RunContext>(io.context().get_executor());
    const base::Error err = base::runOn(io.context(), tunnel::run(ctx, o));
    EXPECT_EQ(zarnik::testing::coded(err), c.error);
    EXPECT_EQ(retries, 0);
    EXPECT_EQ(server.requests, 1);
    if (c.st == status::unauthorized) {
      EXPECT_TRUE(base::is(err, errBadToken));
    }
  }
}

TEST(Run, OtherAnswersAreRetriedWithGrowingWaits) {
  base::IoThread io;
  // Longer than the 200 characters that the error text keeps, so the last check sees the cut.
  const std::string longBody(300, 'x');
  Refuser server(io, status::service_unavailable, longBody);
  FakeClock clock;
  clock.limit = 7;
  std::vector<std::string> errors;
  Options o = options(server.address());
  o.onRetry = [&errors](const base::Error& e, RunContext::Duration) { errors.push_back(zarnik::testing::coded(e)); };
  auto ctx = std::make_shared<RunContext>(io.context().get_executor(), clock.sleeper());
  const base::Error err = base::runOn(io.context(), tunnel::run(ctx, o));
  // The last attempt failed like the others, but a cancelled run reports no error.
  EXPECT_FALSE(err);
  // The wait doubles from 1s; after 16s it would be 32s and is capped at 30s. The seventh entry
  // shows that the cap holds.
  EXPECT_EQ(clock.waits, (std::vector<RunContext::Duration>{1s, 2s, 4s, 8s, 16s, 30s, 30s}));
  // One onRetry call goes with each recorded wait. The assertion stops the test before errors[0]
  // is read from an empty vector.
  ASSERT_EQ(errors.size(), 7u);
  EXPECT_EQ(errors[0], "serverStatusText(503 Service Unavailable, " + std::string(200, 'x') + ")");
}

TEST(Run, BadAddressEndsAtOnce) {
  base::IoThread io;
  auto ctx = std::make_shared<RunContext>(io.context().get_executor());
  // The text has no scheme, so it is refused as an address and no server is needed.
  const base::Error err = base::runOn(io.context(), tunnel::run(ctx, options("tunnel.example")));
  EXPECT_EQ(zarnik::testing::coded(err), R"(badServerAddress("tunnel.example"))");
}

TEST(Run, TokenThatWouldBreakItsHeaderLineIsRefusedWithoutAsking) {
  base::IoThread io;
  Refuser server(io, status::unauthorized, "");
  // A line break would end the Authorization line and begin another header. The length 4 keeps the
  // NUL in the second token, since construction from the bare literal would stop in front of it.
  for (const std::string& token :
       {std::string("tok\r\nX-Forwarded-For: 1"), std::string("tok\0", 4)}) {
    Options o = options(server.address());
    o.token = token;
    auto ctx = std::make_shared<RunContext>(io.context().get_executor());
    const base::Error err = base::runOn(io.context(), tunnel::run(ctx, o));
    EXPECT_TRUE(base::is(err, errBadToken)) << err;
  }
  // This server would answer 401, which also gives errBadToken. Only the zero count proves that
  // the token was refused before a request went out.
  EXPECT_EQ(server.requests, 0);
}

TEST(Run, CancellingDuringAWaitReturnsWithoutError) {
  base::IoThread io;
  Refuser server(io, status::bad_gateway, "");
  auto ctx = std::make_shared<RunContext>(io.context().get_executor());
  std::atomic<int> retries{0};
  Options o = options(server.address());
  o.onRetry = [&retries, ctx](const base::Error&, RunContext::Duration wait) {
    EXPECT_EQ(wait, RunContext::Duration(1s));
    ++retries;
    // Cancels before the first wait of 1s has passed. A run that ignored it would dial again and
    // raise the count to 2.
    ctx->cancel();
  };
  const base::Error err = base::runOn(io.context(), tunnel::run(ctx, o));
  EXPECT_FALSE(err);
  EXPECT_EQ(retries, 1);
}

// A server that accepts the connection and never says a word: the TLS handshake waits for
// its answer. The accepted socket is kept open, so that only the client can end the wait.
asio::awaitable<zarnik::testing::tcp::socket> acceptThenCancel(zarnik::testing::tcp::acceptor& a,
                                                               std::shared_ptr<RunContext> ctx) {
  auto socket = co_await a.async_accept(asio::use_awaitable);
  // The accept completes once the TCP connection stands, so the cancellation arrives after the
  // connect and not before the dial.
  ctx->cancel();
  co_return socket;
}

TEST(Run, CancellingEndsADialInProgressAtOnce) {
  using namespace asio::experimental::awaitable_operators;
  base::IoThread io;
  base::runOn(io.context(), zarnik::testing::guarded([]() -> asio::awaitable<void> {
                const auto ex = co_await asio::this_coro::executor;
                zarnik::testing::tcp::acceptor mute(ex, zarnik::testing::loopback());
                // Past the test's watchdog: a dial that the cancellation did not end fails.
                auto ctx = std::make_shared<RunContext>(ex, RunContext::Sleeper{}, 30s);
                Options o = options("https://" + zarnik::testing::address(mute));
                int retries = 0;
                o.onRetry = [&retries](const base::Error&, RunContext::Duration) { ++retries; };
                // The && runs both coroutines together and resumes when both are done. The
                // accepted socket then lives in this scope, beyond the end of the run.
                auto [err, socket] = co_await (tunnel::run(ctx, o) && acceptThenCancel(mute, ctx));
                EXPECT_FALSE(err) << err;
                // A dial ended by cancellation is not reported as a failed attempt.
                EXPECT_EQ(retries, 0);
              }()));
}

TEST(Run, CancelledBeforeItBeginsItDialsNothing) {
  base::IoThread io;
  base::runOn(io.context(), zarnik::testing::guarded([]() -> asio::awaitable<void> {
                const auto ex = co_await asio::this_coro::executor;
                zarnik::testing::tcp::acceptor mute(ex, zarnik::testing::loopback());
                auto ctx = std::make_shared<RunContext>(ex, RunContext::Sleeper{}, 30s);
                ctx->cancel();
                co_await asio::post(ex, asio::use_awaitable);  // the cancellation has landed
                const base::Error err =
                    co_await tunnel::run(ctx, options("https://" + zarnik::testing::address(mute)));
                EXPECT_FALSE(err) << err;
                boost::system::error_code ec;
                mute.non_blocking(true);
                // The kernel queues a finished loopback connection even if nobody accepts it. A
                // non-blocking accept that answers would_block therefore shows that no connection
                // was made.
                mute.accept(ec);
                EXPECT_EQ(ec, asio::error::would_block);
              }()));
}

}  // namespace
}  // namespace zarnik::tunnel

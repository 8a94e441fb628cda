/*
 * Runs HTTP and TCP forwarding between a scripted visitor and a local service, or a port that
 * refuses, over real loopback sockets. Each test body gets its own network thread and a watchdog;
 * `connPair` supplies the visitor's socket and the stream handed to the forwarder. The forwarder
 * and the scripted sides are awaited together with `&&`, so the final checks run only once all of
 * them have ended. What arrived is compared with what was sent, and for HTTP also with snapshots
 * of the exchanges reported through the callback.
 */
#include "tunnel/forward.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/io_thread.hpp"
#include "sockets.hpp"
#include "test_tasks.hpp"

namespace zarnik::tunnel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using namespace zarnik::testing;

// Runs a test body on a fresh network thread, under the watchdog.
template <typename F>
void onNetwork(F body) {
  base::IoThread io;
  // Blocks until the coroutine has ended. That matters because a coroutine lambda reads its
  // captures through the lambda object, here `body`, which must therefore outlive it.
  runGuarded(io.context(), body());
}

// Runs the same traffic with and without a recorder, so that recording is shown to leave the bytes
// alone. Without one, `onExchange` stays an empty function.
TEST(ForwardHTTP, CarriesSeveralRequestsByteForByteAndEndsWhenTheServiceCloses) {
  for (const bool record : {true, false}) {
    SCOPED_TRACE(record ? "recorded" : "not recorded");
    onNetwork([&]() -> asio::awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      tcp::acceptor service(ex, loopback());
      auto [visitor, stream] = co_await connPair();
      // Odd spacing and header case must reach the service untouched.
      const std::string requests =
          "GET /one?x=%41 HTTP/1.1\r\nHost: a\r\nx-ODD :  spaced  \r\n\r\n"
          "POST /two HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc";
      const std::string answers =
          "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi"
          "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n";
      capture::ExchangePtr x;
      capture::OnExchange onExchange;
      if (record) onExchange = [&](capture::ExchangePtr e) { x = e; };

      auto serviceSide = [&]() -> asio::awaitable<std::string> {
        auto s = co_await service.async_accept(asio::use_awaitable);
        // Both requests are read before anything is answered, so the forwarder has to pass the
        // second one on without waiting for the first answer.
        auto got = co_await readExactly(s, requests.size());
        co_await writeAll(s, answers);
        s.close();
        co_return got;
      };
      // The visitor never ends its side: the stream must be closed for it.
      auto visitorSide = [&]() -> asio::awaitable<std::string> {
        co_await writeAll(visitor, requests);
        co_return co_await readToEnd(visitor);
      };
      // The forwarder's part yields no value, so the combined result holds just the two strings.
      // If one part throws, `&&` cancels the others.
      auto [got, answered] = co_await (forwardHTTP(stream, address(service), onExchange) &&
                                       serviceSide() && visitorSide());
      EXPECT_EQ(got, requests);
      EXPECT_EQ(answered, answers);
      if (record) {
        EXPECT_TRUE(x);
        // The ASSERT macros of gtest contain a plain `return`, which a coroutine may not have;
        // hence an EXPECT followed by `co_return`.
        if (!x) co_return;
        const auto s = x->snapshot();
        // Here one exchange is expected to hold both requests and both answers, whereas the split
        // cases below expect one exchange for each request.
        EXPECT_EQ(s.request, requests);
        EXPECT_EQ(s.response, answers);
        EXPECT_TRUE(s.done);
        EXPECT_GT(s.first.count(), 0);
      }
    });
  }
}

// One request and its answer as one exchange should record them.
struct Recorded {
  std::string request;
  std::string response;
};

// What passes, in order, on a forwarded stream: from the visitor or from the service. Once a
// step has passed, the first `whole` exchanges are done while the connection stays open.
struct Step {
  bool fromVisitor;
  std::string bytes;
  // A lower bound to wait for, not an exact count; 0 waits for nothing.
  std::size_t whole = 0;
};

// One scripted conversation and the exchanges it must be recorded as, in order. `wholeBeforeClose`
// is smaller than the number of exchanges when the last one can end only with the connection.
struct SplitCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<Recorded> exchanges;
  std::size_t wholeBeforeClose;  // exactly this many exchanges are done before the visitor leaves
};

const std::string kGet = "GET /a HTTP/1.1\r\nHost: a\r\n\r\n";
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
const std::string kPost = "POST /p HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\nbody";
const std::string kCreated = "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nid";
const std::string kHead = "HEAD /h HTTP/1.1\r\nHost: a\r\n\r\n";
// Announces 1000 bytes that never follow. A recorder that forgot the request was a HEAD would take
// the next answer for this one's body.
const std::string kHeadAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";

std::vector<SplitCase> splitCases() {
  // The final chunk of size 0 is followed by a trailer line and a blank line. All of that belongs
  // to this answer, and the next one starts after it.
  const std::string chunked =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-Sum: 5\r\n\r\n";
  // The service's interim 100 answer does not end the exchange: the body sent after it joins the
  // same request, and the final 200 joins the same response.
  const std::string expect =
      "PUT /up HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n";
  const std::string upgrade =
      "GET /ws HTTP/1.1\r\nHost: a\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n";
  const std::string switched =
      "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n";
  const std::string frameUp("\x81\x82\x01\x02\x03\x04ik", 8);
  const std::string frameDown("\x81\x02hi", 4);
  // The explicit length is needed because the fourth byte is zero: converting from a plain literal
  // would stop there and keep 3 of the 14 bytes.
  const std::string garbage("\x16\x03\x01\x00\x05hello\r\n\r\n", 14);
  // In the last two cases, bytes that look like a new request follow a protocol switch or
  // something that is not HTTP. They must stay in the open exchange instead of starting another,
  // so `whole` remains 1 to the end although two exchanges are expected.
  return {
      {"kept-alive requests, each answered before the next",
       {{true, kGet}, {false, kOk, 1}, {true, kPost}, {false, kCreated, 2}},
       {{kGet, kOk}, {kPost, kCreated}},
       2},
      {"pipelined requests answered in one go",
       {{true, kGet + kPost + kHead}, {false, kOk + kCreated + kHeadAnswer, 3}},
       {{kGet, kOk}, {kPost, kCreated}, {kHead, kHeadAnswer}},
       3},
      {"a chunked answer with trailers",
       {{true, kGet}, {false, chunked, 1}, {true, kGet}, {false, kOk, 2}},
       {{kGet, chunked}, {kGet, kOk}},
       2},
      {"an answer to HEAD has no body",
       {{true, kHead}, {false, kHeadAnswer, 1}, {true, kGet}, {false, kOk, 2}},
       {{kHead, kHeadAnswer}, {kGet, kOk}},
       2},
      {"a body sent after 100 Continue",
       {{true, expect}, {false, "HTTP/1.1 100 Continue\r\n\r\n"}, {true, "body"}, {false, kOk, 1}},
       {{expect + "body", "HTTP/1.1 100 Continue\r\n\r\n" + kOk}},
       1},
      {"a protocol switch keeps the rest in its exchange",
       {{true, kGet},
        {false, kOk, 1},
        {true, upgrade},
        {false, switched, 1},
        {true, frameUp + kGet},
        {false, frameDown + kOk, 1}},
       {{kGet, kOk}, {upgrade + frameUp + kGet, switched + frameDown + kOk}},
       1},
      {"bytes that are not HTTP after a valid request",
       {{true, kGet},
        {false, kOk, 1},
        {true, garbage},
        {false, "?", 1},
        {true, kGet},
        {false, kOk, 1}},
       {{kGet, kOk}, {garbage + kGet, "?" + kOk}},
       1},
  };
}

TEST(ForwardHTTP, RecordsEachRequestWithItsAnswerAsItsOwnExchange) {
  for (const auto& c : splitCases()) {
    SCOPED_TRACE(c.name);
    onNetwork([&]() -> asio::awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      tcp::acceptor service(ex, loopback());
      auto [visitor, stream] = co_await connPair();
      std::vector<capture::ExchangePtr> exchanges;
      // Counts the finished exchanges among those reported so far; an exchange is already in the
      // list while it is still open.
      const auto done = [&] {
        return std::count_if(exchanges.begin(), exchanges.end(),
                             [](const capture::ExchangePtr& x) { return x->snapshot().done; });
      };
      auto script = [&]() -> asio::awaitable<void> {
        auto s = co_await service.async_accept(asio::use_awaitable);
        for (const auto& step : c.steps) {
          auto& from = step.fromVisitor ? visitor : s;
          auto& to = step.fromVisitor ? s : visitor;
          co_await writeAll(from, step.bytes);
          // Reading the step's bytes at the far end before the next step starts keeps the two
          // directions in the scripted order. Otherwise an answer could overtake the request it
          // belongs to.
          const auto passed = co_await readExactly(to, step.bytes.size());
          EXPECT_EQ(passed, step.bytes) << "bytes pass unchanged";
          // The bytes can arrive before the exchange is marked done, so this polls rather than
          // checks once. If the count is never reached, the watchdog fails the test.
          co_await waitFor([&] { return done() >= static_cast<std::ptrdiff_t>(step.whole); });
        }
        // The wait above accepts more than `whole`, so this exact check catches an exchange
        // finished too early. In the protocol switch case 2 exchanges exist but only 1 may be done
        // here.
        EXPECT_EQ(done(), static_cast<std::ptrdiff_t>(c.wholeBeforeClose));
        visitor.close();
        // Returns only when the forwarder ends the service's connection after the visitor has
        // left. Each step's bytes were already read, so nothing may remain.
        const auto rest = co_await readToEnd(s);
        EXPECT_EQ(rest, "");
      };
      co_await (forwardHTTP(stream, address(service),
                            [&](capture::ExchangePtr x) { exchanges.push_back(std::move(x)); }) &&
                script());

      EXPECT_EQ(exchanges.size(), c.exchanges.size());
      // A wrong count is recorded above without stopping the test, so the loop keeps to the
      // indexes that both lists have.
      for (std::size_t i = 0; i < std::min(exchanges.size(), c.exchanges.size()); ++i) {
        SCOPED_TRACE(i);
        const auto s = exchanges[i]->snapshot();
        EXPECT_EQ(s.request, c.exchanges[i].request);
        EXPECT_EQ(s.response, c.exchanges[i].response);
        EXPECT_EQ(s.requestSize, static_cast<std::int64_t>(c.exchanges[i].request.size()));
        EXPECT_EQ(s.responseSize, static_cast<std::int64_t>(c.exchanges[i].response.size()));
        // By now the connection has closed, so even an exchange left open by a switch or by bytes
        // that are not HTTP must be complete.
        EXPECT_TRUE(s.complete());
        EXPECT_GT(s.first.count(), 0);
        EXPECT_LE(s.first, s.total);
        if (i > 0) {
          EXPECT_LE(exchanges[i - 1]->start, exchanges[i]->start);
        }
      }
    });
  }
}

// The service never answers and only waits for the end of its input, so both sides can finish only
// if the visitor's end is carried over to the local connection and the stream is closed in turn.
TEST(ForwardHTTP, TheVisitorEndingClosesTheLocalConnection) {
  onNetwork([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    tcp::acceptor service(ex, loopback());
    auto [visitor, stream] = co_await connPair();
    capture::ExchangePtr x;
    const std::string request = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
    auto serviceSide = [&]() -> asio::awaitable<std::string> {
      auto s = co_await service.async_accept(asio::use_awaitable);
      co_return co_await readToEnd(s);  // ends only because the client closed it
    };
    auto visitorSide = [&]() -> asio::awaitable<std::string> {
      co_await writeAll(visitor, request);
      // Ends only the sending side; the visitor can still read, and so sees that the stream closes
      // without an answer.
      visitor.shutdown(tcp::socket::shutdown_send);
      co_return co_await readToEnd(visitor);
    };
    auto [got, answered] =
        co_await (forwardHTTP(stream, address(service), [&](capture::ExchangePtr e) { x = e; }) &&
                  serviceSide() && visitorSide());
    EXPECT_EQ(got, request);
    EXPECT_EQ(answered, "");
    const auto s = x->snapshot();
    EXPECT_TRUE(s.done);
    EXPECT_EQ(s.responseSize, 0);
  });
}

// After the 101 answer the connection carries frames instead of HTTP. One frame goes each way, and
// both the switch and the service's frame must be in the recorded response.
TEST(ForwardHTTP, PassesAWebSocketUpgradeAndItsFrames) {
  onNetwork([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    tcp::acceptor service(ex, loopback());
    auto [visitor, stream] = co_await connPair();
    capture::ExchangePtr x;
    const std::string upgrade =
        "GET /ws HTTP/1.1\r\nHost: a\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    const std::string switched =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
    const std::string frame("\x82\x04ping", 6);
    auto serviceSide = [&]() -> asio::awaitable<std::string> {
      auto s = co_await service.async_accept(asio::use_awaitable);
      // May read past the blank line in general, but not here: the visitor sends its frame only
      // after it has received the whole 101 answer.
      auto got = co_await readThrough(s, "\r\n\r\n");
      co_await writeAll(s, switched);
      got += co_await readExactly(s, frame.size());
      co_await writeAll(s, frame);
      // The service's close is what ends the visitor's `readToEnd`, as the visitor does not end
      // its own side.
      s.close();
      co_return got;
    };
    auto visitorSide = [&]() -> asio::awaitable<std::string> {
      co_await writeAll(visitor, upgrade);
      auto got = co_await readExactly(visitor, switched.size());
      co_await writeAll(visitor, frame);
      got += co_await readToEnd(visitor);
      co_return got;
    };
    auto [got, answered] =
        co_await (forwardHTTP(stream, address(service), [&](capture::ExchangePtr e) { x = e; }) &&
                  serviceSide() && visitorSide());
    EXPECT_EQ(got, upgrade + frame);
    EXPECT_EQ(answered, switched + frame);
    EXPECT_EQ(x->snapshot().response, switched + frame);
  });
}

// A target that refuses connections: a port bound without listening. Port 3000 is used when it
// is free, because its address has the length the 502 page is known to have.
struct RefusingTarget {
  // Keeps the port bound for the life of the object, so no other program can start listening on it
  // during the test. The second bind takes a port the system picks and throws if that fails too.
  explicit RefusingTarget(const asio::any_io_executor& ex) : socket(ex) {
    socket.open(tcp::v4());
    // Lets port 3000 be bound even while old connections on it linger in TIME_WAIT.
    socket.set_option(tcp::socket::reuse_address(true));
    boost::system::error_code ec;
    socket.bind(loopback(3000), ec);
    if (ec) socket.bind(loopback(0));
    address = "127.0.0.1:" + std::to_string(socket.local_endpoint().port());
  }
  tcp::socket socket;
  std::string address;
};

// Whatever the visitor sends, or fails to send, it must get the same complete 502 page and then
// the end of the stream, with the whole exchange recorded.
TEST(ForwardHTTP, AnswersTheVisitorWhenTheServiceIsDown) {
  struct Case {
    const char* name;
    std::string head;  // sent before the answer is read
    std::string body;  // sent after it
    // Passed on as the `badGateway` time. The visitor that sends nothing gets 100 ms, the others 5
    // s.
    std::chrono::milliseconds wait;
  };
  const Case cases[] = {
      {"plain request", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "", 5s},
      {"body after the answer", "POST /f HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\n",
       "hello world", 5s},
      {"chunked body after the answer",
       "POST /f HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
       "5\r\nhello\r\n0\r\n\r\n", 5s},
      {"visitor sends nothing", "", "", 100ms},
      {"not HTTP", "\x16\x03\x01 binary\r\n\r\n", "", 5s},
      {"a field longer than a field may be",
       "GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(70000, 'a') + "\r\n\r\n", "", 5s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    onNetwork([&]() -> asio::awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      RefusingTarget target(ex);
      auto [visitor, stream] = co_await connPair();
      capture::ExchangePtr x;
      // The page names the address that refused, so its length, and with it the Content-Length
      // below, depends on the number of digits in the port.
      const std::string body =
          "Tunnel ishlayapti, lekin lokal xizmat (" + target.address + ") javob bermadi.\n";
      const std::string expected =
          "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/plain; charset=utf-8\r\n"
          "Cache-Control: no-store\r\nConnection: close\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body;
      if (target.address == "127.0.0.1:3000") {
        // With port 3000 the body is 39 bytes before the address, 14 for the address and 17 after
        // it: 70 in all. A five-digit port would make it 71, hence the condition.
        EXPECT_NE(expected.find("\r\nContent-Length: 70\r\n"), std::string::npos);
      }
      auto visitorSide = [&]() -> asio::awaitable<std::string> {
        co_await writeAll(visitor, c.head);
        // The page must arrive while the request's body is still unsent, so the forwarder may not
        // hold it back until the request is complete.
        auto answer = co_await readExactly(visitor, expected.size());
        // A short read means the end was already reported, and the socket must not be read again
        // after that.
        if (answer.size() < expected.size()) co_return answer;  // the stream has ended
        co_await writeAll(visitor, c.body);
        // Also picks up anything sent after the page, which would make the comparison below fail.
        answer += co_await readToEnd(visitor);
        co_return answer;
      };
      auto answer = co_await (forwardHTTP(stream, target.address, [&](capture::ExchangePtr e) { x = e; },
                                          {.dial = 5s, .badGateway = c.wait}) &&
                              visitorSide());
      EXPECT_EQ(answer, expected);
      const auto s = x->snapshot();
      // The body sent after the answer must be in the recorded request too, so the forwarder has
      // to keep reading once it has answered.
      EXPECT_EQ(s.request, c.head + c.body);
      EXPECT_EQ(s.response, expected);
      EXPECT_EQ(s.status, 502) << "what the row shows was read as the answer passed";
      EXPECT_TRUE(s.done);
    });
  }
}

// Checks half-closing both ways round. When the visitor ends first, it sends "ping" and ends its
// sending side; the service hears "ping" up to that end, and only then answers "pong", which must
// still get through.
TEST(ForwardTCP, EachDirectionEndsOnItsOwn) {
  for (const bool visitorEndsFirst : {true, false}) {
    SCOPED_TRACE(visitorEndsFirst ? "visitor ends first" : "service ends first");
    onNetwork([&]() -> asio::awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      tcp::acceptor service(ex, loopback());
      auto [visitor, stream] = co_await connPair();
      // The side that ends first must still receive the other side's answer.
      auto first = [&](tcp::socket& s, std::string_view says) -> asio::awaitable<std::string> {
        co_await writeAll(s, says);
        s.shutdown(tcp::socket::shutdown_send);
        co_return co_await readToEnd(s);
      };
      auto second = [&](tcp::socket& s, std::string_view says) -> asio::awaitable<std::string> {
        // Returns only once the other side's end has been passed on. A forwarder that held that
        // end back would leave both sides waiting.
        auto heard = co_await readToEnd(s);
        co_await writeAll(s, says);
        s.close();
        co_return heard;
      };
      auto serviceSide = [&]() -> asio::awaitable<std::string> {
        // The socket lives in this coroutine's frame, which stays until the helper it awaits has
        // finished, so the helper may take it by reference.
        auto s = co_await service.async_accept(asio::use_awaitable);
        if (visitorEndsFirst) co_return co_await second(s, "pong");
        co_return co_await first(s, "hello");
      };
      auto visitorSide = [&]() -> asio::awaitable<std::string> {
        if (visitorEndsFirst) co_return co_await first(visitor, "ping");
        co_return co_await second(visitor, "bye");
      };
      auto [serviceHeard, visitorHeard] =
          co_await (forwardTCP(stream, address(service)) && serviceSide() && visitorSide());
      EXPECT_EQ(serviceHeard, visitorEndsFirst ? "ping" : "bye");
      EXPECT_EQ(visitorHeard, visitorEndsFirst ? "pong" : "hello");
    });
  }
}

TEST(ForwardTCP, ClosesTheStreamSilentlyWhenTheServiceIsDown) {
  onNetwork([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    RefusingTarget target(ex);
    auto [visitor, stream] = co_await connPair();
    // The visitor sends nothing and keeps its side open, so the read can end only because the
    // forwarder closes the stream. Unlike the HTTP case, no page is expected, since raw TCP has no
    // agreed form for one.
    auto heard = co_await (forwardTCP(stream, target.address) && readToEnd(visitor));
    EXPECT_EQ(heard, "");
  });
}

}  // namespace
}  // namespace zarnik::tunnel

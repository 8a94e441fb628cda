/*
 * Exercises the list of captured requests: how rows get their ids and leave, what a row takes from
 * the request and answer heads, how its times are measured, and which requests may be replayed.
 * Most tests make an exchange, either ready-made with exchangeOf or piece by piece through the
 * capture writers, add it to a RequestList and compare what summaries() gives back. The timed
 * exchanges read a clock lambda over a local `now`, so their time moves only when the test moves
 * it. Only the last test uses a real loopback socket, because a replay that is accepted connects
 * to the target stored with the row.
 */
#include "inspector/request_list.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/json.hpp>

#include "base/io_thread.hpp"
#include "base/json.hpp"
#include "captured.hpp"

namespace zarnik::inspector {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using capture::Exchange;
using capture::ExchangePtr;


TEST(RequestList, KeepsTheNewest200AndNeverReusesAnId) {
  inspector::RequestList list;
  for (int i = 1; i <= 200; ++i) {
    EXPECT_EQ(list.add("t", "127.0.0.1:1", exchangeOf("", "", true), false), i);
  }
  // One more than the list holds: id 1 falls out and ids 2 to 201 stay, which is again 200 rows.
  EXPECT_EQ(list.add("t", "127.0.0.1:1", exchangeOf("", "", true), false), 201);
  const base::Error err = list.get(1).error();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.code(), base::ErrorCode::requestNotFound);
  EXPECT_TRUE(list.get(2));
  auto rows = list.summaries();
  ASSERT_EQ(rows.size(), 200u);
  EXPECT_EQ(rows.front().id, 201) << "newest first";
  EXPECT_EQ(rows.back().id, 2);

  // Clearing drops the rows but not the counter. The next id is 202 rather than 1, so an id
  // somebody still holds can't come to mean another request.
  list.clear();
  EXPECT_EQ(base::encodeAPI(toJSON(list.summaries())), "[]\n");
  EXPECT_EQ(list.get(201).error().code(), base::ErrorCode::requestNotFound);
  EXPECT_EQ(list.add("t", "127.0.0.1:1", exchangeOf("", "", true), false), 202);
}

TEST(RequestList, SummarisesTheFirstRequestAndAnswer) {
  struct Case {
    const char* name;
    std::string request;
    std::string response;
    std::string method, path, ip;
    std::int64_t status;
  };
  // Request and answer are read independently. With the broken escape the row has no method, path
  // or ip, although the forwarded header itself is well formed, yet it still shows status 400. A
  // path keeps the escapes it came with and gains those it lacks: %20 stays, the bare | becomes
  // %7C. In the last case a second request follows the three body bytes, and the row still
  // describes POST /up.
  const Case cases[] = {
      {"plain", "GET /a/b?c=d HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 200 OK\r\n\r\n", "GET",
       "/a/b?c=d", "", 200},
      {"head not complete", "GET /a HTTP/1.1\r\nHost: h\r\n", "", "", "", "", 0},
      {"absolute form", "GET http://example.com/a?b=1 HTTP/1.1\r\nHost: example.com\r\n\r\n", "",
       "GET", "/a?b=1", "", 0},
      {"absolute form without a path", "GET http://example.com HTTP/1.1\r\n\r\n", "", "GET", "/",
       "", 0},
      // The tunnel server adds the address it saw at the end of the first header; what comes
      // before is the visitor's own claim.
      {"forwarded for several: the entry the server added",
       "GET / HTTP/1.1\r\nX-Forwarded-For: 203.0.113.66, 127.0.0.1\r\n\r\n", "", "GET", "/",
       "127.0.0.1", 0},
      {"forwarded for one", "GET / HTTP/1.1\r\nX-Forwarded-For: 198.51.100.1\r\n\r\n", "", "GET",
       "/", "198.51.100.1", 0},
      {"spaces around the last entry",
       "GET / HTTP/1.1\r\nX-Forwarded-For: 203.0.113.66 ,\t10.0.0.1\r\n\r\n", "", "GET", "/",
       "10.0.0.1", 0},
      {"the first forwarded header is the server's",
       "GET / HTTP/1.1\r\nx-forwarded-for: 203.0.113.66, 198.51.100.1\r\n"
       "X-Forwarded-For: 10.0.0.9\r\n\r\n",
       "", "GET", "/", "198.51.100.1", 0},
      {"a character escaped again", "GET /a%20b|c HTTP/1.1\r\n\r\n", "", "GET", "/a%20b%7Cc", "",
       0},
      {"broken escape", "GET /%zz HTTP/1.1\r\nX-Forwarded-For: 1.2.3.4\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n\r\n", "", "", "", 400},
      {"not HTTP", "\x16\x03\x01\x02\x00", "garbage\r\n\r\n", "", "", "", 0},
      {"answer cut in its body",
       "POST /up HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET /second HTTP/1.1\r\n\r\n",
       "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 70\r\n\r\nTunnel", "POST", "/up", "", 502},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    inspector::RequestList list;
    const auto id = list.add("tun", "127.0.0.1:1", exchangeOf(c.request, c.response, true), false);
    const auto rows = list.summaries();
    ASSERT_EQ(rows.size(), 1u);
    const auto& s = rows[0];
    EXPECT_EQ(s.id, id);
    EXPECT_EQ(s.tunnel, "tun");
    EXPECT_EQ(s.method, c.method);
    EXPECT_EQ(s.path, c.path);
    EXPECT_EQ(s.ip, c.ip);
    EXPECT_EQ(s.status, c.status);
    // Size counts the answer bytes that passed, head included. In the cut answer the announced
    // Content-Length of 70 plays no part.
    EXPECT_EQ(s.size, static_cast<std::int64_t>(c.response.size()));
    EXPECT_TRUE(s.done);
    EXPECT_FALSE(s.replay);
  }
}

TEST(RequestList, RunningExchangesAreLiveAndFinishedOnesKept) {
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  // The lambda holds `now` by reference, so later additions to it are what the exchange sees;
  // `now` is declared first and so outlives the exchange.
  auto x = std::make_shared<capture::Exchange>(std::chrono::system_clock::now(), [&] { return now; });
  inspector::RequestList list;
  list.add("t", "127.0.0.1:1", x, false);
  capture::ExchangeRecorder record(x);
  // The blank line that ends the head is still missing, so the row can't name a method yet.
  record.request("GET /slow HTTP/1.1\r\n");
  auto s = list.summaries().at(0);
  EXPECT_EQ(s.method, "");
  EXPECT_FALSE(s.done);
  EXPECT_EQ(s.millis, 0);

  now += 1500us;
  // This completes the head, 1.5 ms after its first bytes, and the method appears.
  record.request("\r\n");
  s = list.summaries().at(0);
  EXPECT_EQ(s.method, "GET");
  EXPECT_EQ(s.millis, 1) << "whole milliseconds, cut";

  record.response("HTTP/1.1 204 No Content\r\n\r\n");
  s = list.summaries().at(0);
  EXPECT_EQ(s.status, 204);
  // With both heads read, a running row still follows the sizes and keeps what the heads said.
  record.request("GET /next HTTP/1.1\r\n\r\n");
  record.response("HTTP/1.1 200 OK\r\n\r\n");
  s = list.summaries().at(0);
  EXPECT_EQ(s.method, "GET");
  EXPECT_EQ(s.path, "/slow");
  EXPECT_EQ(s.status, 204);
  // Both answers count: 27 bytes for the 204 and 19 for the 200, although the status stays that of
  // the first.
  EXPECT_EQ(s.size, 46);
  EXPECT_NE(list.summariesJSON().find("\"status\":204"), std::string::npos);
  // The total of a finished exchange runs up to finish(), not to the answer bytes recorded at 1.5
  // ms: 1.5 + 40 = 41.5 ms, cut to 41.
  now += 40ms;
  x->finish();
  const auto done = list.summaries().at(0);
  EXPECT_TRUE(done.done);
  EXPECT_EQ(done.status, 204);
  EXPECT_EQ(done.millis, 41);

  // Whatever reaches a finished exchange later, its row no longer changes.
  record.response("more");
  const auto kept = list.summaries().at(0);
  EXPECT_EQ(kept.size, done.size);
}

// A row shows what was read of the heads as their bytes passed; a look never reads the bytes.
TEST(RequestList, ARowIsWhatWasReadAsTheBytesPassed) {
  auto x = std::make_shared<Exchange>();
  // Bytes given to the bare writers are stored without their heads being read, unlike those that
  // go through an ExchangeRecorder. Method and path therefore stay empty, and the status is the
  // 204 set by hand, not the 200 in the stored answer.
  capture::RequestWriter{x.get()}.write("GET /never-read HTTP/1.1\r\n\r\n");
  capture::ResponseWriter{x.get()}.write("HTTP/1.1 200 OK\r\n\r\n");
  x->setStatus(204);
  inspector::RequestList list;
  list.add("t", "127.0.0.1:1", x, false);
  const auto s = list.summaries().at(0);
  EXPECT_EQ(s.method, "");
  EXPECT_EQ(s.path, "");
  EXPECT_EQ(s.status, 204);
}

// The row's ms runs from the first request byte in to the last answer byte out; the service's
// part is only the wait between the whole request and the first answer byte.
TEST(RequestList, TellsTheServicesTimeApartFromTheWhole) {
  struct Case {
    const char* name;
    std::chrono::microseconds upload, wait, download;
    bool answered;
    std::int64_t service, total;
  };
  // Each figure is cut to whole milliseconds after adding up, not before. The slow upload and
  // download takes 4 + 2.5 + 30 = 36.5 ms, shown as 36, of which the service had 2.5, shown as 2.
  // With no answer there is no first answer byte to end the wait, so the service's time is 0 while
  // the total still counts 3 + 20 = 23.
  const Case cases[] = {
      {"a quick service", 0us, 300us, 0us, true, 0, 0},
      {"a slow upload and download", 4ms, 2500us, 30ms, true, 2, 36},
      {"a slow service", 1ms, 52ms, 1ms, true, 52, 54},
      {"no answer", 3ms, 20ms, 0us, false, 0, 23},
  };
  for (const auto& c : cases) {
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    auto x = std::make_shared<Exchange>(std::chrono::system_clock::now(), [&] { return now; });
    inspector::RequestList list;
    list.add("t", "127.0.0.1:1", x, false);
    // Content-Length is 2, so the request is whole only once "hi" is in; the upload time before
    // that must not be charged to the service.
    capture::RequestWriter{x.get()}.write("POST /up HTTP/1.1\r\nContent-Length: 2\r\n\r\n");
    now += c.upload;
    capture::RequestWriter{x.get()}.write("hi");
    now += c.wait;
    // These first answer bytes end the service's wait even though the head is incomplete; the rest
    // of it, written after the download time, adds to the total only.
    if (c.answered) capture::ResponseWriter{x.get()}.write("HTTP/1.1 200 OK\r\n");
    now += c.download;
    if (c.answered) capture::ResponseWriter{x.get()}.write("Content-Length: 0\r\n\r\n");
    x->finish();
    const auto s = list.summaries().at(0);
    EXPECT_EQ(s.serviceMillis, c.service) << c.name;
    EXPECT_EQ(s.millis, c.total) << c.name;
    const auto v = boost::json::parse(list.summariesJSON()).at(0);
    EXPECT_EQ(v.at("service_ms").as_int64(), c.service) << c.name;
    EXPECT_EQ(v.at("ms").as_int64(), c.total) << c.name;
  }
}

TEST(RequestList, AnAnswerBeforeTheWholeRequestTookTheServiceNoTime) {
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  auto x = std::make_shared<Exchange>(std::chrono::system_clock::now(), [&] { return now; });
  inspector::RequestList list;
  list.add("t", "127.0.0.1:1", x, false);
  // The nine million announced bytes never all arrive, so the answer comes while the request is
  // still open and there is no wait to measure. The 15 late bytes below must not start one either.
  capture::RequestWriter{x.get()}.write("POST /up HTTP/1.1\r\nContent-Length: 9000000\r\n\r\n");
  now += 5ms;
  capture::ResponseWriter{x.get()}.write("HTTP/1.1 413 Too Large\r\n\r\n");
  now += 5ms;
  capture::RequestWriter{x.get()}.write("late body bytes");
  x->finish();
  EXPECT_EQ(list.summaries().at(0).serviceMillis, 0);
}

TEST(RequestList, SummaryJSONKeysInOrder) {
  inspector::Summary s;
  s.id = 7;
  s.method = "GET";
  s.time = std::chrono::system_clock::time_point{};
  const auto v = toJSON(s);
  std::vector<std::string> keys;
  // A Boost.JSON object is walked in the order its keys were inserted, so comparing vectors pins
  // the order as well as the names.
  for (const auto& kv : v.as_object()) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "tunnel", "time", "method", "path", "status",
                                            "ms", "size", "ip", "done", "replay",
                                            "service_ms"}));
  EXPECT_EQ(v.at("id").as_int64(), 7);
  EXPECT_TRUE(v.at("time").is_string());
}

TEST(CanReplay, OnlyWholeFinishedRequestsWithoutAnUpgrade) {
  // With its 19-byte head this comes to 131091 bytes, more than a capture keeps, so what was
  // stored is not the whole request.
  const std::string big = "POST / HTTP/1.1\r\n\r\n" + std::string(131072, 'x');
  struct Case {
    const char* name;
    std::string request;
    bool done;
    bool replayable;
    bool unsplit = false;
  };
  // After an Upgrade or a CONNECT the connection may stop carrying HTTP, so such requests are
  // refused. The match is on a whole header name in any case, and inside the head only: UPGRADE
  // counts, while X-Upgrade, a path of /upgrade: and a body line do not.
  const Case cases[] = {
      {"plain", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", true, true},
      {"not finished", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", false, false},
      {"larger than the capture", big, true, false},
      {"websocket", "GET /ws HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\n\r\n", true, false},
      {"upgrade in capitals", "GET / HTTP/1.1\r\nUPGRADE: h2c\r\n\r\n", true, false},
      {"another header ending in upgrade", "GET / HTTP/1.1\r\nX-Upgrade: 1\r\n\r\n", true, true},
      {"upgrade in the request line", "GET /upgrade: HTTP/1.1\r\n\r\n", true, true},
      {"upgrade only in the body", "POST / HTTP/1.1\r\n\r\n\r\nupgrade: x", true, true},
      {"a tunnel asked for", "CONNECT db:5432 HTTP/1.1\r\n\r\nraw bytes", true, false},
      {"requests that were not split after it", "GET / HTTP/1.1\r\n\r\nDELETE /x HTTP/1.1\r\n\r\n",
       true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto x = exchangeOf(c.request, "", c.done);
    // The mark has to be set before the snapshot, since canReplay judges only the snapshot it is
    // given.
    if (c.unsplit) x->markUnsplit(1);
    EXPECT_EQ(inspector::canReplay(x->snapshot()), c.replayable);
  }
}

TEST(RequestList, ReplayRefusesWhatCannotBeSentAgain) {
  base::IoThread io;
  inspector::RequestList list;
  const auto open =
      list.add("t", "127.0.0.1:1", exchangeOf("GET / HTTP/1.1\r\n\r\n", "", false), false);
  const auto ws =
      list.add("t", "127.0.0.1:1",
               exchangeOf("GET / HTTP/1.1\r\nUpgrade: websocket\r\n\r\n", "", true), false);
  for (const auto id : {open, ws}) {
    const base::Error err = list.replay(io.context().get_executor(), id).error();
    EXPECT_EQ(err.code(), base::ErrorCode::cannotReplay);
  }
  // Content-Length 1 makes the x the whole body, so a DELETE sits behind the POST in the same
  // capture. Sending the bytes again would send that one too, and the refusal has its own code to
  // tell it from cannotReplay.
  auto unsplit = exchangeOf("POST /a HTTP/1.1\r\nContent-Length: 1\r\n\r\nxDELETE / HTTP/1.1\r\n\r\n", "");
  unsplit->markUnsplit(1);
  const auto several = list.add("t", "127.0.0.1:1", unsplit, false);
  EXPECT_EQ(list.replay(io.context().get_executor(), several).error().code(),
            base::ErrorCode::replayHidden);
  // Passing an edited request doesn't lift the refusal here, but it changes the reason to
  // bodyNotWhole.
  EXPECT_EQ(list.replay(io.context().get_executor(), several, EditedRequest{"POST", "/a", {}, {}})
                .error().code(),
            base::ErrorCode::bodyNotWhole);
  EXPECT_EQ(list.replay(io.context().get_executor(), 99).error().code(),
            base::ErrorCode::requestNotFound);
  EXPECT_EQ(list.summaries().size(), 3u) << "a refused replay adds nothing";
}

TEST(RequestList, ReplaySendsTheRequestAgainAsANewRecord) {
  base::IoThread io;
  // Port 0 lets the system choose a free port, so the target can be put together only after the
  // acceptor is bound.
  asio::ip::tcp::acceptor service(io.context(), {asio::ip::make_address("127.0.0.1"), 0});
  const auto target = "127.0.0.1:" + std::to_string(service.local_endpoint().port());
  const std::string request = "GET /again HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n";
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

  inspector::RequestList list;
  const auto first = list.add("tun", target, exchangeOf(request, "", true), false);
  // The coroutine uses the captures of a temporary lambda, which lives to the end of this
  // statement; that is enough because runOn returns only when the coroutine has ended.
  base::runOn(io.context(), [&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto from = first;
    for (int round = 0; round < 2; ++round) {  // a replay can itself be replayed
      auto id = list.replay(ex, from).value();
      auto s = co_await service.async_accept(asio::use_awaitable);
      // The read completes only when the buffer is full, so its length must be exactly that of the
      // request.
      std::string got(request.size(), '\0');
      co_await asio::async_read(s, asio::buffer(got), asio::use_awaitable);
      EXPECT_EQ(got, request);
      co_await asio::async_write(s, asio::buffer(answer), asio::use_awaitable);
      s.close();
      auto r = list.get(id).value();
      if (!r) co_return;
      asio::steady_timer timer(ex);
      // The exchange is finished by the replay's own work, some time after the answer was written.
      // Awaiting the timer gives up the thread between looks so that this work can run.
      while (!r->x->snapshot().done) {
        timer.expires_after(1ms);
        co_await timer.async_wait(asio::use_awaitable);
      }
      EXPECT_TRUE(r->replay);
      EXPECT_EQ(r->tunnel, "tun");
      EXPECT_EQ(r->target, target);
      from = id;
    }
  }());
  const auto rows = list.summaries();
  // The original and two replays, newest first: rows[0] is the replay of the replay and rows[2]
  // the request added by hand.
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) EXPECT_EQ(row.path, "/again");
  EXPECT_EQ(rows[0].status, 200);
  EXPECT_TRUE(rows[0].replay);
  EXPECT_FALSE(rows[2].replay);
}

}  // namespace
}  // namespace zarnik::inspector

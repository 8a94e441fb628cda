/*
 * Checks the routes that work on captured requests: edited replays, the counts per minute, search
 * and the HAR download. Tests put exchanges straight into the agent's request list and then call
 * the API through the fixture, so no tunnel has to run. Where a replay must really leave the
 * program, OneShotService stands in for the local service and hands back the exact bytes it
 * received.
 */
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <future>

#include "captured.hpp"
#include "ui_fixture.hpp"

namespace zarnik::control {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using inspector::exchangeOf;

// A local service that takes one connection, keeps what came until the head and `bodySize`
// bytes of body passed, and answers.
class OneShotService {
 public:
  // The task starts in the constructor's body, when the acceptor is already listening, so target()
  // can be used at once. `got_` is declared last and therefore destroyed first; the destructor of
  // a future from std::async waits for its task, so the acceptor and context outlive the thread. A
  // service must get its one connection, since accept() blocks until then.
  OneShotService() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    got_ = std::async(std::launch::async, [this] {
      tcp::socket s = acceptor_.accept();
      std::string in;
      // read_until returns the length of the head including the blank line, but `in` may already
      // hold some of the body behind it.
      const std::size_t head = asio::read_until(s, asio::dynamic_buffer(in), "\r\n\r\n");
      const auto at = in.find("Content-Length: ");
      // "Content-Length: " is 16 characters long, and stoul stops at the "\r" after the digits. A
      // request without the header counts as having no body.
      const std::size_t length = at == std::string::npos ? 0 : std::stoul(in.substr(at + 16));
      // Reads just the rest: with a head of 60 bytes, a length of 7 and 62 bytes already in, 5
      // more are needed. The test comes first because the unsigned subtraction would wrap if
      // everything had arrived.
      if (in.size() < head + length) {
        asio::read(s, asio::dynamic_buffer(in), asio::transfer_exactly(head + length - in.size()));
      }
      asio::write(
          s, asio::buffer(std::string_view("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n")));
      return in;
    });
  }
  std::string target() const {
    return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }
  // Blocks until the request has been read and answered. It can be called once per service, as
  // get() empties the future.
  std::string received() { return got_.get(); }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::future<std::string> got_;
};

TEST_F(UITest, AnEditedReplaySendsTheRebuiltRequestAsANewRow) {
  start();
  OneShotService service;
  // Too large to be sent again as it stands, but done: an edit may still send it.
  const std::string big =
      "POST /up HTTP/1.1\r\nHost: h\r\nContent-Length: 200000\r\n\r\n" + std::string(200000, 'x');
  const auto id = agent_->requests().add("tun", service.target(), exchangeOf(big, ""), false);
  const Answer a = call("POST", "/api/requests/" + std::to_string(id) + "/replay",
                        R"({"method":"PATCH","path":"/x?y=1",)"
                        R"("headers":[["Host","h"],["Content-Length","1"],["X-Tag","\u00e9"]],)"
                        R"("body":"{\"a\":1}"})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(service.received(),
            "PATCH /x?y=1 HTTP/1.1\r\nHost: h\r\nX-Tag: \xc3\xa9\r\nContent-Length: 7\r\n\r\n"
            "{\"a\":1}");
  // The answer carries the id of the new row, which keeps the tunnel of the original and is marked
  // as a replay.
  auto r = agent_->requests().get(a.json.at("id").as_int64()).value();
  EXPECT_TRUE(r->replay);
  EXPECT_EQ(r->tunnel, "tun");
}

// A body the editor cannot show as text is left out of the edit and goes as it was captured,
// without the framing it came in.
TEST_F(UITest, AnEditedReplayWithoutABodySendsTheCapturedOne) {
  // The 8 signature bytes are followed by a pattern that runs through all byte values, so the body
  // is not valid text. In the chunked case the sizes are hexadecimal: 1000 is 4096 and eb2 is
  // 3762, together 7858. Both cases must therefore end in the same request, `sent`, with a plain
  // length.
  std::string png = "\x89PNG\r\n\x1a\n";
  for (std::size_t i = png.size(); i < 7858; ++i) png += static_cast<char>(i * 31 % 256);
  const std::string head = "POST /up HTTP/1.1\r\nContent-Type: image/png\r\n";
  const std::string sent = head + "Content-Length: 7858\r\n\r\n" + png;
  const struct {
    const char* name;
    std::string captured;
    std::string edit;
  } cases[] = {
      {"by its length, no body key", sent,
       R"({"method":"POST","path":"/up","headers":[["Content-Type","image/png"]]})"},
      {"chunked, a null body",
       head + "Transfer-Encoding: chunked\r\n\r\n1000\r\n" + png.substr(0, 4096) + "\r\n" +
           "eb2\r\n" + png.substr(4096) + "\r\n0\r\n\r\n",
       R"({"method":"POST","path":"/up","headers":[["Content-Type","image/png"]],"body":null})"},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service for each case, because one takes a single connection.
    OneShotService service;
    const auto id =
        agent_->requests().add("tun", service.target(), exchangeOf(c.captured, ""), false);
    const Answer a = call("POST", "/api/requests/" + std::to_string(id) + "/replay", c.edit);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_TRUE(service.received() == sent);
  }
}

// Three rows are prepared: one finished, one still running and one whose 200000-byte body was not
// recorded whole. The last is refused here because the edit brings no body of its own; a new body
// would make the lost bytes irrelevant. The case with "headers":7 has no path either, yet gets the
// general error, so the types are checked before the path.
TEST_F(UITest, EditedReplaysThatCannotBeSentAddNoRow) {
  start();
  const auto done =
      agent_->requests().add("t", "127.0.0.1:1", exchangeOf("GET / HTTP/1.1\r\n\r\n", ""), false);
  auto running = std::make_shared<capture::Exchange>();
  const auto open = agent_->requests().add("t", "127.0.0.1:1", running, false);
  const auto cut = agent_->requests().add(
      "t", "127.0.0.1:1",
      exchangeOf("POST / HTTP/1.1\r\nContent-Length: 200000\r\n\r\n" + std::string(200000, 'x'), ""),
      false);
  const std::string edit = R"({"method":"GET","path":"/"})";
  const struct {
    std::string target, body, error;
  } cases[] = {
      {"/api/requests/" + std::to_string(open) + "/replay", edit,
       "bu so'rovni qayta yuborib bo'lmaydi: u juda katta yoki hali tugamagan"},
      {"/api/requests/999/replay", edit,
       "so'rov topilmadi, ro'yxatdan chiqib ketgan bo'lishi mumkin"},
      {"/api/requests/" + std::to_string(done) + "/replay", R"({"method":"GET","path":"x"})",
       "so'rov yo'li noto'g'ri"},
      {"/api/requests/" + std::to_string(done) + "/replay", R"({"method":"GET","headers":7})",
       "so'rov noto'g'ri"},
      {"/api/requests/" + std::to_string(cut) + "/replay", edit,
       "so'rov tanasi to'liq yozib olinmagan, uni o'zgarishsiz yuborib bo'lmaydi"},
      {"/api/requests/" + std::to_string(done) + "/replay",
       R"({"method":"GET","path":"/","headers":[["A","\u000b"]]})", "sarlavha qiymati noto'g'ri"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(error(call("POST", c.target, c.body)), c.error);
  }
  // Still the three rows added above. The running exchange is finished only after the case that
  // needs it open.
  EXPECT_EQ(agent_->requests().summaries().size(), 3u);
  running->finish();
}

TEST_F(UITest, EachTunnelOfTheStateCarriesItsRequestsPerMinute) {
  start();
  const Answer saved = call("POST", "/api/tunnels", R"({"kind":"http","target":"3000"})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  const std::string id(saved.json.at("id").as_string());
  // The last argument marks a replay, so two of these three requests count.
  for (int i = 0; i < 3; ++i) {
    agent_->requests().add(id, "127.0.0.1:1", exchangeOf("GET / HTTP/1.1\r\n\r\n", ""), i == 2);
  }
  const Answer state = call("GET", "/api/state");
  const auto& tunnel = state.json.at("tunnels").at(0).as_object();
  EXPECT_EQ(std::prev(tunnel.end())->key(), "per_minute");
  const auto& minutes = tunnel.at("per_minute").as_array();
  ASSERT_EQ(minutes.size(), 15u);
  // The 15 values are summed instead of looking at one of them, as a minute may turn over between
  // the calls.
  std::int64_t sum = 0;
  for (const auto& n : minutes) sum += n.as_int64();
  EXPECT_EQ(sum, 2) << "the replay is not counted";
}

// "search" and "har" are no ids: the routes of their own must take them.
TEST_F(UITest, SearchAndArchiveRoutes) {
  start();
  const auto a = agent_->requests().add(
      "t", "127.0.0.1:1", exchangeOf("GET /a HTTP/1.1\r\nX-Find: needle\r\n\r\n", ""), false);
  const auto b =
      agent_->requests().add("t", "127.0.0.1:1", exchangeOf("GET /b HTTP/1.1\r\n\r\n", ""), false);
  const auto c =
      agent_->requests().add("t", "127.0.0.1:1", exchangeOf("GET /c HTTP/1.1\r\n\r\n", ""), false);

  // The search ignores case and looks into header values: NEEDLE finds the "needle" of X-Find.
  EXPECT_EQ(bj::serialize(call("GET", "/api/requests/search?q=NEEDLE").json),
            R"({"ids":[)" + std::to_string(a) + "]}");
  // %2F is decoded to "/", which occurs in all three requests. The ids come newest first, unlike
  // the archive below, which runs from oldest to newest.
  EXPECT_EQ(
      bj::serialize(call("GET", "/api/requests/search?q=%2F").json),
      "{\"ids\":[" + std::to_string(c) + "," + std::to_string(b) + "," + std::to_string(a) + "]}");
  // 200 characters are the longest text accepted; one more is an error.
  EXPECT_EQ(call("GET", "/api/requests/search?q=" + std::string(200, 'x')).status, 200);
  EXPECT_EQ(error(call("GET", "/api/requests/search?q=" + std::string(201, 'x'))),
            "qidiruv matni juda uzun");

  const auto urls = [&](const std::string& target) {
    const Answer har = call("GET", target);
    EXPECT_EQ(har.status, 200);
    EXPECT_EQ(har.headers[http::bh::field::content_disposition],
              R"(attachment; filename="zarnik.har")");
    std::vector<std::string> out;
    for (const auto& e : har.json.at("log").at("entries").as_array()) {
      out.emplace_back(e.at("request").at("url").as_string());
    }
    return out;
  };
  EXPECT_EQ(urls("/api/requests/har"),
            (std::vector<std::string>{"http://127.0.0.1:1/a", "http://127.0.0.1:1/b",
                                      "http://127.0.0.1:1/c"}));
  // The order of the ids does not matter: `c` is named before `a`, but the entries keep the order
  // of capture. The unknown 999 is skipped without an error.
  EXPECT_EQ(urls("/api/requests/har?ids=" + std::to_string(c) + ",999," + std::to_string(a)),
            (std::vector<std::string>{"http://127.0.0.1:1/a", "http://127.0.0.1:1/c"}));
  // An empty list of ids selects nothing, while a missing parameter selects everything.
  EXPECT_EQ(urls("/api/requests/har?ids="), std::vector<std::string>{});
  EXPECT_EQ(urls("/api/requests/har?ids=x,,-1"), std::vector<std::string>{});
}

}  // namespace
}  // namespace zarnik::control

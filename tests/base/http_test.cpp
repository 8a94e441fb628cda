/*
 * Runs the HTTP server on a loopback port and sends it raw bytes, so that broken, slow and
 * unfinished requests can be tried as well as good ones. A request goes from the server to the
 * router, which picks a handler by method and path; the handler may read the body, and the text of
 * its answer tells which route ran. Much of the file is about when a connection may be kept: bytes
 * of a body that nobody read must not be taken for the next request. The last test calls the
 * cookie and query helpers without a server.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/field.hpp>

#include "base/http/http.hpp"
#include "base/io_thread.hpp"
#include "raw_http.hpp"

namespace zarnik::base::http {
namespace {

using testing::rawRequest;

// Answers with the route's name, a space and the id from the path. The text lives in the lambda
// and not in the coroutine's frame, so the handler must outlive the answers it is making.
Handler answer(std::string text) {
  return [text](Request& req) -> asio::awaitable<Response> {
    co_return textResponse(bh::status::ok, text + " " + req.id);
  };
}

// The limit of the /body route: a longer body is reported as 65536 bytes and still open.
constexpr std::size_t kRead = 65536;

// Reads the body up to `limit` bytes and tells how much came and whether that was all of it.
Handler readUpTo(std::size_t limit) {
  return [limit](Request& req) -> asio::awaitable<Response> {
    co_await readBody(req, limit);
    // The body has ended when there is nothing to read more from, or when what there is has
    // reached its end.
    const bool ended = req.rest == nullptr || req.rest->done();
    co_return textResponse(bh::status::ok,
                           std::to_string(req.msg.body().size()) + (ended ? " ended" : " open"));
  };
}

// Everything the server sends on one connection until it closes it.
std::string untilClosed(tcp::socket& s) {
  std::string got;
  boost::system::error_code ec;
  while (!ec) {
    char buf[4096];
    // A failed read returns 0, so the round that meets the server's close adds nothing.
    got.append(buf, s.read_some(asio::buffer(buf), ec));
  }
  return got;
}

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    router_.handle("GET /api/state", answer("state"));
    router_.handle("POST /api/tunnels/{id}/start", answer("start"));
    router_.handle("DELETE /api/tunnels/{id}", answer("delete"));
    router_.handle("POST /body", readUpTo(kRead));
    router_.handle("GET /cookies", [](Request& req) -> asio::awaitable<Response> {
      // The value of c0 is 1020 bytes long in the big cookie test, so three of them are enough;
      // the cookie named last shows that the end of the field arrived too.
      co_return textResponse(bh::status::ok, cookie(req, "c0").value_or("-").substr(0, 3) + " " +
                                                 cookie(req, "last").value_or("-"));
    });
    // Takes whatever the routes above leave, including their paths asked with another method.
    router_.handle("/", answer("fallback"));
    // Port 0 lets the system pick a free port, which is read back from the running server below.
    auto a = listen(io_.context().get_executor(), "127.0.0.1:0").value();
    // The lambda keeps a pointer to the fixture, so no request may be handled once router_ is
    // gone. The short limit of 300 ms keeps the tests that stall on purpose quick.
    server_ = Server::start(std::move(a), [this](Request& r) { return router_(r); },
                            {std::chrono::milliseconds(300)});
    port_ = server_->local().port();
  }
  // Runs before the members are destroyed, so the server stops while the router and the network
  // thread still exist.
  void TearDown() override { server_->stop(); }

  // The length of 0 says that no body follows, so one form serves GET, POST and DELETE.
  std::string get(std::string_view method, std::string_view target) {
    return rawRequest(port_, std::string(method) + " " + std::string(target) +
                                 " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n")
        .body;
  }

  // Declared first and so destroyed last, after the server that runs on it.
  IoThread io_;
  Router router_;
  std::shared_ptr<Server> server_;
  unsigned short port_ = 0;
};

TEST_F(HttpServerTest, RoutesByMethodAndPathWithOneSegmentWildcard) {
  // The query takes no part in the match, and {id} stands for exactly one segment that is not
  // empty, so both // and a/b fall through.
  const struct {
    const char* method;
    const char* target;
    const char* want;
  } cases[] = {
      {"GET", "/api/state", "state \n"},
      {"GET", "/api/state?x=1", "state \n"},
      {"POST", "/api/tunnels/ab12/start", "start ab12\n"},
      {"DELETE", "/api/tunnels/ab12", "delete ab12\n"},
      {"POST", "/api/state", "fallback \n"},
      {"POST", "/api/tunnels//start", "fallback \n"},
      {"POST", "/api/tunnels/a/b/start", "fallback \n"},
      {"GET", "/index.html", "fallback \n"},
  };
  for (const auto& c : cases) EXPECT_EQ(get(c.method, c.target), c.want) << c.target;
}

TEST_F(HttpServerTest, HeadGetsTheLengthWithoutBody) {
  const auto res = rawRequest(port_, "HEAD /api/state HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(res.status, 200);
  // The length a GET would be given: "state", a space and the line feed make 7 bytes.
  EXPECT_EQ(res.header("Content-Length"), "7");
  EXPECT_EQ(res.body, "");
}

TEST_F(HttpServerTest, SlowHeaderIsCutOff) {
  asio::io_context io;
  tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), port_});
  // The empty line that ends the head never comes, so the read below can only return when the
  // server closes.
  asio::write(s, asio::buffer(std::string_view("GET / HTTP/1.1\r\n")));
  char c;
  boost::system::error_code ec;
  s.read_some(asio::buffer(&c, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
}

TEST_F(HttpServerTest, EveryHeadIsAnsweredAndBodiesAreReadAsFarAsTheHandlerAsks) {
  std::string jar;  // 100 KiB of cookies in one field, as a browser sends them
  for (int i = 0; i < 100; ++i)
    jar += "c" + std::to_string(i) + "=" + std::string(1020, 'v') + "; ";
  const std::string cookies = "Cookie: " + jar + "last=1\r\n";
  // Half the limit leaves the head as a whole below it, so the 431 must come from the length of
  // the one cookie or field.
  const std::string oneCookie = "Cookie: big=" + std::string(kHeadLimit / 2, 'v') + "\r\n";
  const std::string longField = "X-Long: " + std::string(kHeadLimit / 2, 'v') + "\r\n";
  const std::string tooBig = "X-Big: " + std::string(kHeadLimit, 'b') + "\r\n";
  // 2 MiB, far more than kRead, so much of it is still unread when the handler answers.
  const std::string beyond(2 << 20, ' ');
  // An empty connection means that the header is absent and the connection may go on. It must be
  // closed where the end of the request is unknown or not reached, as with a length and chunked
  // coding together, a broken head or a body left unread.
  const struct {
    const char* name;
    std::string request;
    int status;
    std::string body;
    std::string connection;
  } cases[] = {
      {"big cookie head", "GET /cookies HTTP/1.1\r\nHost: x\r\n" + cookies + "\r\n", 200, "vvv 1\n",
       ""},
      {"one cookie too long for a field", "GET / HTTP/1.1\r\nHost: x\r\n" + oneCookie + "\r\n", 431,
       "431 Request Header Fields Too Large\n", "close"},
      {"another field too long", "GET / HTTP/1.1\r\nHost: x\r\n" + longField + "\r\n", 431,
       "431 Request Header Fields Too Large\n", "close"},
      {"head past the limit", "GET / HTTP/1.1\r\nHost: x\r\n" + tooBig + "\r\n", 431,
       "431 Request Header Fields Too Large\n", "close"},
      {"length and chunked",
       "POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n"
       "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       400, "400 Bad Request\n", "close"},
      {"unknown transfer coding",
       "POST /body HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\nabc", 400,
       "400 Bad Request\n", "close"},
      {"garbage line", "HELLO THERE\r\n\r\n", 400, "400 Bad Request\n", "close"},
      {"two hosts", "GET / HTTP/1.1\r\nHost: x\r\nHost: evil.com\r\n\r\n", 400, "400 Bad Request\n",
       "close"},
      {"body read whole", "POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", 200,
       "5 ended\n", ""},
      {"chunked body",
       "POST /body HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
       "2\r\nhe\r\n3\r\nllo\r\n0\r\n\r\n",
       200, "5 ended\n", ""},
      {"body past what is read",
       "POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(beyond.size()) +
           "\r\n\r\n" + beyond,
       200, "65536 open\n", "close"},
      {"body never read",
       "POST /api/tunnels/a/start HTTP/1.1\r\nHost: x\r\nContent-Length: " +
           std::to_string(beyond.size()) + "\r\n\r\n" + beyond,
       200, "start a\n", "close"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto res = rawRequest(port_, c.request);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
    EXPECT_EQ(res.header("Connection"), c.connection);
  }
}

TEST_F(HttpServerTest, ABodyThatStallsEndsAtTheReadLimitWithAnAnswer) {
  asio::io_context io;
  tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), port_});
  asio::write(s, asio::buffer(std::string_view(
                     "POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc")));
  // The client keeps its side open, so this returns only because the server gives up on the seven
  // missing bytes and closes.
  const std::string got = untilClosed(s);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got;
  EXPECT_TRUE(got.ends_with("\r\n\r\n3 open\n")) << got;
}

// The handler answers on the head alone: the body it does not want never has to arrive.
TEST_F(HttpServerTest, AnAnswerNeedsNoBodyTheHandlerDoesNotRead) {
  asio::io_context io;
  tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), port_});
  asio::write(s, asio::buffer(std::string_view("POST /api/tunnels/b/start HTTP/1.1\r\nHost: x\r\n"
                                               "Content-Length: 100000000\r\n\r\n")));
  std::string got;
  // Reads up to the end of the answer and does not wait for the close. If the server closed before
  // that, read_some would throw and fail the test.
  while (!got.ends_with("start b\n")) {
    char buf[512];
    got.append(buf, s.read_some(asio::buffer(buf)));
  }
  EXPECT_NE(got.find("Connection: close"), std::string::npos) << got;
}

TEST_F(HttpServerTest, BodiesReadToTheirEndKeepTheConnectionForTheNextRequest) {
  asio::io_context io;
  tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), port_});
  // All three requests go out in one write, so each head follows directly on the body before it,
  // and a body end misjudged by one byte would spoil the next request. The last one asks for the
  // close that lets untilClosed return.
  asio::write(s, asio::buffer(std::string_view(
                     "POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"
                     "POST /body HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "1\r\nz\r\n0\r\n\r\n"
                     "GET /api/state HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
  const std::string got = untilClosed(s);
  const auto first = got.find("3 ended\n");
  const auto second = got.find("1 ended\n");
  EXPECT_NE(first, std::string::npos) << got;
  EXPECT_NE(second, std::string::npos) << got;
  EXPECT_TRUE(first < second && got.ends_with("state \n")) << got;
}

TEST(HttpHelpers, CookiesAndQuery) {
  Request req;
  req.msg.target("/?key=a%20b&key=second");
  req.msg.insert(bh::field::cookie, "other=1; tunnel_ui_1=\"first\"");
  // insert adds a second Cookie field where set would replace the first. The first match wins
  // across both fields, and the quotes around its value are dropped.
  req.msg.insert(bh::field::cookie, "tunnel_ui_1=second");
  EXPECT_EQ(cookie(req, "tunnel_ui_1"), "first");
  EXPECT_EQ(cookie(req, "missing"), std::nullopt);
  EXPECT_EQ(queryValue(req, "key"), "a b");
  EXPECT_EQ(queryValue(req, "nokey"), "");

  Response res;
  // The true is the HttpOnly flag, as the expected header shows.
  setCookie(res, {"tunnel_ui_1", "K", "/", true, "Strict"});
  EXPECT_EQ(res.headers[bh::field::set_cookie], "tunnel_ui_1=K; Path=/; HttpOnly; SameSite=Strict");
}

}  // namespace
}  // namespace zarnik::base::http

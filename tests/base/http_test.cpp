#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/field.hpp>

#include "base/http.hpp"
#include "base/io_thread.hpp"
#include "raw_http.hpp"

namespace zarnik::base::http {
namespace {

using testing::rawRequest;

Handler answer(std::string text) {
  return [text](Request& req) -> asio::awaitable<Response> {
    co_return textResponse(bh::status::ok, text + " " + req.id);
  };
}

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    router_.handle("GET /api/state", answer("state"));
    router_.handle("POST /api/tunnels/{id}/start", answer("start"));
    router_.handle("DELETE /api/tunnels/{id}", answer("delete"));
    router_.handle("/", answer("fallback"));
    tcp::acceptor a(io_.context());
    ASSERT_FALSE(listen(io_.context().get_executor(), "127.0.0.1:0", a));
    server_ = Server::start(std::move(a), [this](Request& r) { return router_(r); },
                            {std::chrono::milliseconds(300), 1 << 20});
    port_ = server_->local().port();
  }
  void TearDown() override { server_->stop(); }

  std::string get(std::string_view method, std::string_view target) {
    return rawRequest(port_, std::string(method) + " " + std::string(target) +
                                 " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n")
        .body;
  }

  IoThread io_;
  Router router_;
  std::shared_ptr<Server> server_;
  unsigned short port_ = 0;
};

TEST_F(HttpServerTest, RoutesByMethodAndPathWithOneSegmentWildcard) {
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
  EXPECT_EQ(res.header("Content-Length"), "7");
  EXPECT_EQ(res.body, "");
}

TEST_F(HttpServerTest, SlowHeaderIsCutOff) {
  asio::io_context io;
  tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), port_});
  asio::write(s, asio::buffer(std::string_view("GET / HTTP/1.1\r\n")));
  char c;
  boost::system::error_code ec;
  s.read_some(asio::buffer(&c, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
}

TEST(HttpHelpers, CookiesAndQuery) {
  Request req;
  req.msg.target("/?key=a%20b&key=second");
  req.msg.insert(bh::field::cookie, "other=1; tunnel_ui_1=\"first\"");
  req.msg.insert(bh::field::cookie, "tunnel_ui_1=second");
  EXPECT_EQ(cookie(req, "tunnel_ui_1"), "first");
  EXPECT_EQ(cookie(req, "missing"), std::nullopt);
  EXPECT_EQ(queryValue(req, "key"), "a b");
  EXPECT_EQ(queryValue(req, "nokey"), "");

  Response res;
  setCookie(res, {"tunnel_ui_1", "K", "/", true, "Strict"});
  EXPECT_EQ(res.headers[bh::field::set_cookie], "tunnel_ui_1=K; Path=/; HttpOnly; SameSite=Strict");
}

}  // namespace
}  // namespace zarnik::base::http

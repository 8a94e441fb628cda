/*
 * Checks how whoami queries a server and turns the answer into account fields or an error. A small
 * local server gives a canned reply and keeps the request's target and authorization, while whoami
 * runs to its end through base::runOn. Two further tests need no such server: one dials a closed
 * port, the other passes an address that is turned down. The size limit is checked on readJSON
 * directly. Each test declares its IoThread before the server, so the server is stopped while the
 * IoThread still exists.
 */
#include <gtest/gtest.h>

#include "base/error_text.hpp"
#include "base/http/http.hpp"
#include "base/io_thread.hpp"
#include "coded.hpp"
#include "tunnel/whoami.hpp"

namespace zarnik::tunnel {
namespace {

namespace http = base::http;
using http::bh::status;

// A server that answers every request with a fixed status and body, remembering the request.
class FixedServer {
 public:
  FixedServer(base::IoThread& io, status st, std::string body) {
    auto a = http::listen(io.context().get_executor(), "127.0.0.1:0").value();
    // Port 0 lets the system pick a free port, which address() reads back. The handler captures
    // this, so the object must stay in place until the destructor stops the server.
    server_ = http::Server::start(
        std::move(a),
        [this, st, body](http::Request& req) -> boost::asio::awaitable<http::Response> {
          target = std::string(req.msg.target());
          auth = std::string(req.msg[http::bh::field::authorization]);
          http::Response res;
          res.status = st;
          res.body = body;
          co_return res;
        });
  }
  ~FixedServer() { server_->stop(); }
  std::string address() const { return "http://" + http::endpointText(server_->local()); }

  std::string target, auth;

 private:
  std::shared_ptr<http::Server> server_;
};

TEST(Whoami, DecodesTheAccountFromTheFixedPath) {
  base::IoThread io;
  FixedServer s(io, status::ok,
                R"({"token":"t1","root":"x.test:8080","names":[],"domains":["a.test"],)"
                R"("port_from":2000,"port_to":2100,"Latest":"1.2.0","unknown":true} trailing)");
  // The path and query given here must be dropped: the request still goes to the fixed path. The
  // reply also carries an unknown key, a capitalised "Latest" and text after the object, none of
  // which may spoil decoding.
  auto account = base::runOn(io.context(), whoami(s.address() + "/ignored/path?q", "tok")).value();
  EXPECT_EQ(s.target, "/_tunnel/whoami");
  EXPECT_EQ(s.auth, "Bearer tok");
  EXPECT_EQ(account.token, "t1");
  EXPECT_EQ(account.root, "x.test:8080");
  EXPECT_TRUE(account.names.empty());
  EXPECT_EQ(account.domains, std::vector<std::string>{"a.test"});
  EXPECT_EQ(account.portFrom, 2000);
  EXPECT_EQ(account.portTo, 2100);
  EXPECT_EQ(account.latest, "1.2.0");
}

TEST(Whoami, RefusalsAndBadAnswers) {
  // A 401 becomes badToken whatever its body, while other refusals keep their status. A 200 can
  // still fail, on a wrong outer type or a wrong field type.
  const struct {
    status st;
    std::string body;
    std::string error;
  } cases[] = {
      {status::unauthorized, "nope", "badToken"},
      {status::forbidden, "", "serverStatus(403 Forbidden)"},
      {status::service_unavailable, "", "serverStatus(503 Service Unavailable)"},
      {status::ok, "[1,2]", "jsonNotObject(array)"},
      {status::ok, R"({"names":"x"})", "jsonNotList(names)"},
  };
  for (const auto& c : cases) {
    base::IoThread io;
    FixedServer s(io, c.st, c.body);
    const base::Error err = base::runOn(io.context(), whoami(s.address(), "tok")).error();
    EXPECT_EQ(zarnik::testing::coded(err), c.error);
  }
  base::IoThread io;
  FixedServer s(io, status::unauthorized, "");
  const base::Error err = base::runOn(io.context(), whoami(s.address(), "tok")).error();
  EXPECT_TRUE(base::is(err, errBadToken));
}

TEST(Whoami, UnreachableServerKeepsTheCause) {
  base::IoThread io;
  auto closed = http::listen(io.context().get_executor(), "127.0.0.1:0").value();
  const std::string address = "http://" + http::endpointText(closed.local_endpoint());
  // Listening and then closing yields a port number where nothing answers, so the dial is refused.
  closed.close();
  const base::Error err = base::runOn(io.context(), whoami(address, "tok")).error();
  EXPECT_EQ(err.code(), base::ErrorCode::serverUnreachable) << err;
  EXPECT_TRUE(base::message(err.cause()).starts_with("dial tcp 127.0.0.1:")) << err;
  EXPECT_EQ(base::codeOf(err), std::errc::connection_refused);
}

TEST(Whoami, BadAddressIsReturnedUnchanged) {
  base::IoThread io;
  const base::Error err = base::runOn(io.context(), whoami("http://example.com", "tok")).error();
  EXPECT_EQ(err.code(), base::ErrorCode::serverNotHttps);
}

TEST(ReadJSON, OnlyTheFirstMebibyteCounts) {
  const std::string pad(1 << 20, ' ');
  // The padding is 1,048,576 spaces, exactly the limit, so the object after it is not seen. Below,
  // the object comes first and the garbage lies beyond the limit.
  EXPECT_FALSE(readJSON(pad + R"({"token":"t"})"));
  const auto a = readJSON(R"({"token":"t"})" + pad + "garbage");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->token, "t");
}

}  // namespace
}  // namespace zarnik::tunnel

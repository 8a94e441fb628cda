/*
 * Puts the guard in front of a trivial handler on a real loopback server and checks who gets
 * through. The fixture listens on a free port and derives from it both the address the guard
 * accepts as Host and the name of the cookie that carries the key. Tests then send raw request
 * text, so they can leave out or falsify headers that a proper client would fill in. An answer of
 * "inner" shows that the guard passed a request on; the refusals are told apart by status, text
 * and headers.
 */
#include <gtest/gtest.h>

#include "control/guard.hpp"
#include "base/io_thread.hpp"
#include "raw_http.hpp"

namespace zarnik::control {
namespace {

namespace http = base::http;

// The key has 26 characters. The cookie in `near` ends in A instead of Z, so a comparison that
// stopped one character early would let it through.
constexpr const char* kKey = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr const char* kCsp =
    "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'";

class GuardTest : public ::testing::Test {
 protected:
  // Port 0 lets the system choose a free port. The endpoint has to be read before the acceptor is
  // moved into the server, because the guard needs the final address and the cookie name contains
  // the port: port 5000 gives "tunnel_ui_5000".
  void SetUp() override {
    auto a = http::listen(io_.context().get_executor(), "127.0.0.1:0").value();
    address_ = http::endpointText(a.local_endpoint());
    cookie_ = "tunnel_ui_" + std::to_string(a.local_endpoint().port());
    auto inner = [](http::Request&) -> boost::asio::awaitable<http::Response> {
      co_return http::textResponse(http::bh::status::ok, "inner");
    };
    server_ = http::Server::start(std::move(a), guard(inner, address_, kKey));
  }
  void TearDown() override { server_->stop(); }

  // Each header line passed in must end in "\r\n", as the length line and the blank line are
  // appended directly. Empty `headers` gives a request without a Host.
  testing::RawResponse send(const std::string& method, const std::string& target,
                            const std::string& headers) {
    return testing::rawRequest(server_->local().port(), method + " " + target + " HTTP/1.1\r\n" +
                                                            headers + "Content-Length: 0\r\n\r\n");
  }

  base::IoThread io_;
  std::shared_ptr<http::Server> server_;
  std::string address_;
  std::string cookie_;
};

// The rows also fix the order of the checks. A wrong Host is refused with 403 even when the cookie
// is valid, and before the security headers are added, hence `secured` is false there. A matching
// Origin does not replace the cookie: that POST gets 401. A wrong key in the address does no harm
// to a request whose cookie is valid.
TEST_F(GuardTest, Matrix) {
  const std::string host = "Host: " + address_ + "\r\n";
  const std::string good = host + "Cookie: " + cookie_ + "=" + kKey + "\r\n";
  const std::string near = host + "Cookie: " + cookie_ + "=ABCDEFGHIJKLMNOPQRSTUVWXYA\r\n";
  const std::string origin = "Origin: http://" + address_ + "\r\n";
  const std::string otherPort = "Origin: http://127.0.0.1:1\r\n";
  const struct {
    const char* name;
    std::string method, target, headers;
    int status;
    std::string body;  // empty: not checked
    bool secured;
  } cases[] = {
      {"localhost host", "GET", "/", "Host: localhost\r\nCookie: " + cookie_ + "=" + kKey + "\r\n",
       403, "noto'g'ri manzil\n", false},
      {"fixed port on another port", "GET", "/", "Host: 127.0.0.1:47040\r\n", 403,
       "noto'g'ri manzil\n", false},
      {"no host", "GET", "/", "", 403, "noto'g'ri manzil\n", false},
      {"no key no cookie", "GET", "/", host, 401,
       "Bu oyna eskirgan. Zarnik dasturini qaytadan oching.\n", true},
      {"wrong key no cookie", "GET", "/?key=WRONG", host, 401, "", true},
      {"wrong key valid cookie", "GET", "/?key=WRONG", good, 200, "inner\n", true},
      {"cookie differs in last char", "GET", "/", near, 401, "", true},
      {"valid cookie", "GET", "/api/state", good, 200, "inner\n", true},
      {"post same-origin", "POST", "/api/show", good + "Sec-Fetch-Site: same-origin\r\n", 200,
       "inner\n", true},
      {"post none", "POST", "/api/show", good + "Sec-Fetch-Site: none\r\n", 200, "inner\n", true},
      {"post cross-site", "POST", "/api/show", good + "Sec-Fetch-Site: cross-site\r\n", 403,
       "cross-origin request detected from Sec-Fetch-Site header\n", true},
      {"post same-site", "POST", "/api/show", good + "Sec-Fetch-Site: same-site\r\n", 403, "",
       true},
      {"post no fetch headers", "POST", "/api/show", good, 200, "inner\n", true},
      {"post matching origin", "POST", "/api/show", good + origin, 200, "inner\n", true},
      {"post origin other port", "POST", "/api/show", good + otherPort, 403,
       "cross-origin request detected, and/or browser is out of date: Sec-Fetch-Site is "
       "missing, and Origin does not match Host\n",
       true},
      {"get cross-site passes", "GET", "/", good + "Sec-Fetch-Site: cross-site\r\n", 200, "inner\n",
       true},
      {"post without cookie", "POST", "/api/show", host + origin, 401, "", true},
  };
  for (const auto& c : cases) {
    const auto res = send(c.method, c.target, c.headers);
    EXPECT_EQ(res.status, c.status) << c.name;
    if (!c.body.empty()) {
      EXPECT_EQ(res.body, c.body) << c.name;
    }
    // For rows that are not secured the header must read as empty, so a guard that added the
    // policy too early would fail here.
    EXPECT_EQ(res.header("Content-Security-Policy"), c.secured ? kCsp : "") << c.name;
    EXPECT_EQ(res.header("Referrer-Policy"), c.secured ? "no-referrer" : "") << c.name;
    if (c.status != 200) {
      EXPECT_EQ(res.header("Content-Type"), "text/plain; charset=utf-8") << c.name;
      EXPECT_EQ(res.header("X-Content-Type-Options"), "nosniff") << c.name;
    }
  }
}

// A refusal needs nothing but the head: a client that announces a huge body and never sends it
// still gets its answer, and the connection is not kept for the body.
TEST_F(GuardTest, RefusesOnTheHeadWithoutWaitingForTheBody) {
  const std::string host = "Host: " + address_ + "\r\n";
  const std::string good = host + "Cookie: " + cookie_ + "=" + kKey + "\r\n";
  const struct {
    const char* name;
    std::string headers;
    int status;
  } cases[] = {
      {"wrong host", "Host: evil.com\r\n", 403},
      {"no cookie", host, 401},
      {"cross-site", good + "Sec-Fetch-Site: cross-site\r\n", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The request is written out here because send() would add "Content-Length: 0". This one
    // announces 100000000 bytes and sends none, so a guard that waited for the body would never
    // answer.
    const auto res =
        testing::rawRequest(server_->local().port(), "POST /api/dark HTTP/1.1\r\n" + c.headers +
                                                         "Content-Length: 100000000\r\n\r\n");
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.header("Connection"), "close");
  }
}

// The redirect leads to "/" without the query, so the key leaves the address bar once the cookie
// holds it. HttpOnly keeps the cookie from page scripts, and SameSite=Strict keeps the browser
// from sending it with requests that other sites start.
TEST_F(GuardTest, KeyInTheAddressBecomesACookie) {
  const auto res = send("GET", std::string("/?key=") + kKey, "Host: " + address_ + "\r\n");
  EXPECT_EQ(res.status, 303);
  EXPECT_EQ(res.header("Location"), "/");
  EXPECT_EQ(res.header("Set-Cookie"), cookie_ + "=" + kKey + "; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(res.header("Content-Security-Policy"), kCsp);
}

}  // namespace
}  // namespace zarnik::control

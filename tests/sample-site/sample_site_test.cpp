/*
 * Runs the sample site on a loopback port of its own for each test and talks to it as a client
 * over real sockets. The HTTP tests send their requests through roundTrip on one connection,
 * reusing one buffer, which also proves that the server keeps the connection open between answers.
 * The WebSocket test upgrades a fresh connection, and the test of unreadable requests writes raw
 * bytes and reads until the server closes. The test bodies are coroutines handed to the fixture's
 * run().
 */
#include "sample-site/site.hpp"

#include <gtest/gtest.h>

#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>
#include <string>

#include "base/await.hpp"
#include "base/http/http.hpp"
#include "test_tasks.hpp"

namespace zarnik::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bh = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::use_awaitable;

class SampleSite : public ::testing::Test {
 protected:
  SampleSite() {
    auto listener = base::http::listen(io_.context().get_executor(), "127.0.0.1:0").value();
    // The endpoint has to be read before the listener is moved into serve(), since a moved-from
    // acceptor no longer holds the socket. It carries the real port chosen for the 0 in the listen
    // address.
    site_ = listener.local_endpoint();
    sample_site::serve(std::move(listener));
  }

  // The bodies are lambdas called on the spot: the lambda object is a temporary and captures the
  // test's locals by reference. The coroutine must therefore finish before this call returns.
  void run(asio::awaitable<void> body) { runGuarded(io_.context(), std::move(body)); }

  asio::awaitable<beast::tcp_stream> connect() {
    // The stream takes the executor of the coroutine that awaits connect(), so it runs on the same
    // context as the test body.
    beast::tcp_stream s(co_await asio::this_coro::executor);
    co_await s.async_connect(site_, use_awaitable);
    co_return s;
  }

  base::IoThread io_;
  tcp::endpoint site_;
};

// One request and its answer on a kept-alive connection.
asio::awaitable<bh::response<bh::string_body>> roundTrip(beast::tcp_stream& s,
                                                         beast::flat_buffer& buf,
                                                         bh::request<bh::string_body> req) {
  req.set(bh::field::host, "site.test");
  // Sets Content-Length from the body as it is now, so the body must be filled in before this
  // call.
  req.prepare_payload();
  co_await bh::async_write(s, req, use_awaitable);
  bh::response_parser<bh::string_body> p;
  // An answer to HEAD may announce a Content-Length but carries no body. Without the skip the
  // parser would wait for bytes that never come.
  p.skip(req.method() == bh::verb::head);
  // Caps the answer's body at 4 << 20 bytes, which is 4 MiB; a longer one fails the read.
  p.body_limit(4 << 20);
  // Bytes read past the end of this answer stay in buf, so the caller has to pass the same buffer
  // for every request on one connection.
  co_await bh::async_read(s, buf, p, use_awaitable);
  EXPECT_TRUE(p.keep_alive()) << req.target();
  co_return p.release();
}

// Everything the server sends until it closes.
asio::awaitable<std::string> readToEnd(beast::tcp_stream& s) {
  std::string out;
  char chunk[4096];
  for (;;) {
    // The error comes back as a value, so the end of the stream is an ordinary exit from the loop.
    // The n bytes are appended before the error is looked at, and any error, not just end of file,
    // ends the reading.
    auto [ec, n] = co_await s.async_read_some(asio::buffer(chunk), base::kTuple);
    out.append(chunk, n);
    if (ec) co_return out;
  }
}

TEST_F(SampleSite, ServesThePageAndItsFilesOnOneConnection) {
  run([&]() -> asio::awaitable<void> {
    beast::tcp_stream s = co_await connect();
    beast::flat_buffer buf;
    // In Beast 11 stands for HTTP/1.1, where a connection is kept open unless one side says
    // otherwise.
    const auto page = co_await roundTrip(s, buf, {bh::verb::get, "/", 11});
    EXPECT_EQ(page[bh::field::content_type], "text/html; charset=utf-8");
    EXPECT_NE(page.body().find("<h1>Hello from this computer</h1>"), std::string::npos);
    struct Case {
      const char* path;
      const char* contentType;
      const char* start;
    };
    const Case cases[] = {
        {"/style.css", "text/css; charset=utf-8", "body{"},
        {"/app.js", "text/javascript; charset=utf-8", "// "},
        {"/logo.svg", "image/svg+xml", "<svg "},
    };
    for (const auto& c : cases) {
      // The path is searched for with its double quotes, as in \"/app.js\", so it must appear as a
      // complete quoted value in the page and not as part of a longer one.
      EXPECT_NE(page.body().find(std::string("\"") + c.path + "\""), std::string::npos)
          << "the page loads " << c.path;
      const auto res = co_await roundTrip(s, buf, {bh::verb::get, c.path, 11});
      EXPECT_EQ(res.result(), bh::status::ok) << c.path;
      EXPECT_EQ(res[bh::field::content_type], c.contentType) << c.path;
      EXPECT_EQ(res[bh::field::cache_control], "no-store") << c.path;
      EXPECT_TRUE(res.body().starts_with(c.start)) << c.path << ": " << res.body();
    }
    const auto head = co_await roundTrip(s, buf, {bh::verb::head, "/", 11});
    // HEAD has to announce the length that GET delivered, so the size of the page fetched first
    // serves as the expected value.
    EXPECT_EQ(head[bh::field::content_length], std::to_string(page.body().size()));
    // The connection still answers after a HEAD: its answer carried no body.
    EXPECT_EQ((co_await roundTrip(s, buf, {bh::verb::get, "/logo.svg", 11})).result(),
              bh::status::ok);
  }());
}

TEST_F(SampleSite, EchoesRequestsUnderEchoAndAPIAsJSON) {
  struct Case {
    bh::verb method;
    const char* target;
    std::string body;
    const char* path;
    const char* query;
  };
  // The path comes back percent-decoded but the query stays raw: /api/a%20b?q=%20&r gives the path
  // \"/api/a b\" and the query \"q=%20&r\", with the question mark in neither. The PUT body holds
  // quotes and a two-byte UTF-8 character, which must survive being escaped into JSON and parsed
  // again; the POST body is 65,536 bytes long.
  const Case cases[] = {
      {bh::verb::post, "/api/echo?from=test", std::string(64 * 1024, 'x'), "/api/echo",
       "from=test"},
      {bh::verb::put, "/api/a%20b?q=%20&r", "{\"k\":\"\xc3\xa9\"}", "/api/a b", "q=%20&r"},
      {bh::verb::get, "/echo", "", "/echo", ""},
      {bh::verb::delete_, "/echo/deep/er?x", "", "/echo/deep/er", "x"},
      {bh::verb::get, "/api", "", "/api", ""},
  };
  run([&]() -> asio::awaitable<void> {
    beast::tcp_stream s = co_await connect();
    beast::flat_buffer buf;
    for (const auto& c : cases) {
      bh::request<bh::string_body> req{c.method, c.target, 11};
      // The header repeats the raw target, which differs from case to case, so an echo left over
      // from an earlier request on this connection would be noticed.
      req.set("X-Test", c.target);
      req.body() = c.body;
      const auto res = co_await roundTrip(s, buf, std::move(req));
      EXPECT_EQ(res[bh::field::content_type], "application/json") << c.target;
      const boost::json::value echo = boost::json::parse(res.body());
      const auto text = [&](const boost::json::value& v) { return std::string(v.as_string()); };
      EXPECT_EQ(text(echo.at("method")), bh::to_string(c.method)) << c.target;
      EXPECT_EQ(text(echo.at("path")), c.path);
      EXPECT_EQ(text(echo.at("query")), c.query);
      EXPECT_EQ(text(echo.at("headers").at("X-Test")), c.target);
      EXPECT_EQ(text(echo.at("headers").at("Host")), "site.test");
      EXPECT_EQ(text(echo.at("body")), c.body) << c.target;
      EXPECT_TRUE(res.body().ends_with("}\n"));
    }
  }());
}

TEST_F(SampleSite, AnswersOtherPathsWithNotFoundAndKeepsTheConnection) {
  // Several of these are near misses: /apiary and /echoes start like a served path but do not
  // continue with a slash, /style.css/ has a slash too many and /API/echo differs only in case.
  const char* const targets[] = {
      "/no/such/page", "/ws",  // without an upgrade the echo's path is a path like any other
      "/style.css/",   "/apiary", "/echoes?x=1", "/API/echo",
  };
  run([&]() -> asio::awaitable<void> {
    beast::tcp_stream s = co_await connect();
    beast::flat_buffer buf;
    for (const char* target : targets) {
      const auto res = co_await roundTrip(s, buf, {bh::verb::get, target, 11});
      EXPECT_EQ(res.result(), bh::status::not_found) << target;
      EXPECT_EQ(res[bh::field::content_type], "text/plain; charset=utf-8") << target;
      EXPECT_EQ(res.body(), "404 Not Found\n") << target;
    }
  }());
}

TEST_F(SampleSite, WebSocketEchoKeepsEachMessagesKindAndTheCloseCode) {
  struct Case {
    bool text;
    std::string payload;
  };
  // The binary payload is given its length of 3 because a string built from the bare literal would
  // stop at the leading zero byte. The empty text must come back as a message of its own, and the
  // last payload is 102,400 bytes.
  const Case cases[] = {
      {true, "hello"},
      {false, std::string("\x00\xff\x01", 3)},
      {true, ""},
      {false, std::string(100 * 1024, '\x7f')},
  };
  run([&]() -> asio::awaitable<void> {
    websocket::stream<beast::tcp_stream> ws(co_await connect());
    co_await ws.async_handshake("site.test", "/ws", use_awaitable);
    for (const auto& c : cases) {
      ws.text(c.text);
      co_await ws.async_write(asio::buffer(c.payload), use_awaitable);
      // The read appends to its buffer, so a fresh one per message keeps an earlier payload out of
      // the comparison.
      beast::flat_buffer got;
      co_await ws.async_read(got, use_awaitable);
      EXPECT_EQ(ws.got_text(), c.text) << c.payload.size();
      EXPECT_EQ(beast::buffers_to_string(got.data()), c.payload);
    }
    // The close handshake sends this code and waits for the server's close frame; reason() then
    // holds what the server sent back. 4001 lies in the 4000 to 4999 range that the protocol
    // leaves to applications.
    co_await ws.async_close(
        websocket::close_reason(static_cast<websocket::close_code>(4001), "bye"), use_awaitable);
    EXPECT_EQ(ws.reason().code, 4001);
  }());
}

TEST_F(SampleSite, AnswersWhatItCannotReadAndCloses) {
  struct Case {
    std::string request;
    const char* status;
  };
  // The first request has a header of 71,680 bytes. The second announces 2,000,000 bytes but sends
  // none of them, so its 413 has to come from the headers alone. The last two break the syntax,
  // with a length that is no number and a control byte in the method.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 "},
      {"POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n", "HTTP/1.1 413 "},
      {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: many\r\n\r\n", "HTTP/1.1 400 "},
      {"G\x01T / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
  };
  run([&]() -> asio::awaitable<void> {
    for (const auto& c : cases) {
      // A refused request costs its connection, so every case opens a new one.
      beast::tcp_stream s = co_await connect();
      co_await asio::async_write(s, asio::buffer(c.request), use_awaitable);
      // Returns only once the stream ends, so the server has to close the connection as well as
      // say so in its header.
      const std::string answer = co_await readToEnd(s);
      EXPECT_TRUE(answer.starts_with(c.status)) << answer.substr(0, 40);
      EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
    }
  }());
}

}  // namespace
}  // namespace zarnik::testing

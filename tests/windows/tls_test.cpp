// SChannel against the devserver of the Linux build: the test script starts it with the test
// certificates (ZARNIK_TLS_SERVER, trusted in the prefix) and with a certificate that nothing
// trusts (ZARNIK_UNTRUSTED_SERVER), both accepting ZARNIK_TLS_TOKEN.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>

#include "base/error_text.hpp"
#include "proto/tcp_conn.hpp"
#include "proto/tls_conn.hpp"
#include "test_tasks.hpp"
#include "tunnel/run.hpp"

namespace zarnik {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// Unset and empty come out the same, which lets the fixture test for both at once.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// Runs one test body to its end. The body stays alive as a parameter until run() returns, which
// matters because a coroutine made from a lambda reaches its captures through the lambda object.
// An exception that gets this far is thrown out of run() into the test.
void run(std::function<asio::awaitable<void>()> body) {
  asio::io_context io;
  asio::co_spawn(io, testing::guarded(body()), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
}

// The address is where to connect, and the host is the name the certificate has to fit. The
// handshake's deadline is worked out after the connect, so each of the two steps gets its own ten
// seconds.
asio::awaitable<base::Result<proto::ConnPtr>> openTls(const std::string& address,
                                                      const std::string& host) {
  auto socket = co_await proto::connectSocket(address, 10s);
  if (!socket) co_return socket.error();
  co_return co_await proto::tlsConn(std::move(*socket), host,
                                    std::chrono::steady_clock::now() + 10s);
}

asio::awaitable<std::pair<proto::error_code, std::string>> readToEnd(proto::Conn& conn) {
  std::string out;
  char buf[4096];
  while (true) {
    auto [ec, n] = co_await conn.readSome(asio::buffer(buf));
    // Bytes are kept before the code is looked at, so any that arrive along with the end are not
    // lost. The caller judges whether the end was a proper one.
    out.append(buf, n);
    if (ec) co_return std::pair{ec, out};
  }
}

// The variables are read when the fixture is built, before SetUp looks at them. A skip there also
// skips the test's body.
class WindowsTls : public ::testing::Test {
 protected:
  void SetUp() override {
    if (trusted_.empty() || untrusted_.empty() || token_.empty()) {
      GTEST_SKIP() << "run through the test script, which starts the devservers";
    }
  }

  std::string trusted_ = env("ZARNIK_TLS_SERVER");
  std::string untrusted_ = env("ZARNIK_UNTRUSTED_SERVER");
  std::string token_ = env("ZARNIK_TLS_TOKEN");
};

TEST_F(WindowsTls, ATrustedServerAnswersAndItsCloseEndsTheStream) {
  run([&]() -> asio::awaitable<void> {
    const auto opened = co_await openTls(trusted_, "localhost");
    EXPECT_TRUE(opened) << opened.error();
    // The fatal assertions use a plain return, which a coroutine does not allow, so the check is
    // followed by co_return.
    if (!opened) co_return;
    const proto::ConnPtr& conn = *opened;
    // "Connection: close" makes the server end the stream after its answer; without that end
    // readToEnd would go on waiting.
    const std::string request =
        "GET /_tunnel/whoami HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token_ +
        "\r\nConnection: close\r\n\r\n";
    auto [wec, n] = co_await conn->write(asio::buffer(request));
    EXPECT_FALSE(wec) << wec.message();
    auto [ec, answer] = co_await readToEnd(*conn);
    EXPECT_EQ(ec, asio::error::eof) << ec.message();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    EXPECT_NE(answer.find("\"root\""), std::string::npos) << answer;
    char byte = 0;
    // The end must last: a further read reports it again, and closing the write side after it is
    // no error.
    auto [again, none] = co_await conn->readSome(asio::buffer(&byte, 1));
    EXPECT_EQ(again, asio::error::eof);
    EXPECT_FALSE(conn->closeWrite());
    conn->close();
  });
}

TEST_F(WindowsTls, CertificatesThatDoNotFitAreRefused) {
  const struct {
    std::string address;
    std::string host;
  } cases[] = {
      {trusted_, "wrong.example"},  // trusted, but for other names
      {untrusted_, "localhost"},    // the right name, signed by nobody trusted
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address + " as " + c.host);
    run([&]() -> asio::awaitable<void> {
      const auto conn = co_await openTls(c.address, c.host);
      EXPECT_FALSE(conn);
      if (conn) co_return;
      // The message must carry the name that was asked for, so the first case expects "tls
      // wrong.example: certificate verify failed" at its start.
      EXPECT_TRUE(
          base::message(conn.error()).starts_with("tls " + c.host + ": certificate verify failed"))
          << conn.error();
    });
  }
}

TEST_F(WindowsTls, AHandshakeThatNeverEndsRunsOutOfTime) {
  run([&]() -> asio::awaitable<void> {
    const auto ex = co_await asio::this_coro::executor;
    // This listener takes the TCP connection but sends nothing, so the handshake waits for an
    // answer that never comes.
    tcp::acceptor silent(ex, {asio::ip::make_address("127.0.0.1"), 0});
    tcp::socket socket(ex);
    co_await socket.async_connect(silent.local_endpoint(), asio::use_awaitable);
    // Kept in a variable so that the connection stays open. Were it closed, the handshake would
    // end with that error and not by its deadline.
    tcp::socket held = co_await silent.async_accept(asio::use_awaitable);
    const auto conn = co_await proto::tlsConn(std::move(socket), "localhost",
                                              std::chrono::steady_clock::now() + 200ms);
    EXPECT_FALSE(conn);
    if (conn) co_return;
    EXPECT_EQ(base::codeOf(conn.error()), std::error_code(proto::error_code(asio::error::timed_out)))
        << conn.error();
  });
}

// One mebibyte from a visitor to a local echo service and back, through a TCP tunnel whose
// session runs over SChannel.
TEST_F(WindowsTls, AMebibyteCrossesATunnelOverTlsIntact) {
  // The visitor writes to the port the server opened, the session carries the bytes to the echo
  // service named as the target, and the answer returns the same way. All of it shares one
  // io_context, so no step may block.
  run([&]() -> asio::awaitable<void> {
    const auto ex = co_await asio::this_coro::executor;
    tcp::acceptor echo(ex, {asio::ip::make_address("127.0.0.1"), 0});
    asio::co_spawn(
        ex,
        [&]() -> asio::awaitable<void> {
          tcp::socket s = co_await echo.async_accept(asio::use_awaitable);
          std::vector<char> buf(64 * 1024);
          while (true) {
            auto [ec, n] =
                co_await s.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
            // The end of the connection also arrives as a code here, and it ends the echo quietly.
            if (ec) break;
            co_await asio::async_write(s, asio::buffer(buf.data(), n), asio::use_awaitable);
          }
        },
        asio::detached);

    // Room for one value lets try_send store the port even when nobody waits for it yet, so an
    // early ready message is not lost.
    asio::experimental::channel<void(proto::error_code, int)> ready(ex, 1);
    auto ctx = std::make_shared<tunnel::RunContext>(ex);
    tunnel::Options opts;
    opts.server = "https://localhost:" + trusted_.substr(trusted_.rfind(':') + 1);
    opts.token = token_;
    opts.target = "127.0.0.1:" + std::to_string(echo.local_endpoint().port());
    opts.hello.kind = "tcp";
    opts.onMessage = [&](const proto::Message& m) {
      if (m.type == proto::MessageType::ready) ready.try_send(proto::error_code{}, m.port);
    };
    // A session that broke and came back could still deliver the bytes, so a retry counts as a
    // failure in itself.
    opts.onRetry = [&](const base::Error& err, auto) { ADD_FAILURE() << err; };
    // Started on its own, because the session has to go on while the body below uses it.
    asio::co_spawn(ex, tunnel::run(ctx, opts), asio::detached);
    const int port = co_await ready.async_receive(asio::use_awaitable);

    tcp::socket visitor(ex);
    co_await visitor.async_connect(
        {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)},
        asio::use_awaitable);
    std::string sent(1 << 20, '\0');
    // The pattern repeats every 251 bytes (0, 131, 11, 142 and so on), which does not line up with
    // buffers sized in powers of two, so a lost or swapped block shows up.
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 131 % 251);
    std::string got(sent.size(), '\0');
    // Writing runs beside the reading. Sending the whole mebibyte first could stall once the
    // buffers on the way were full of echoed bytes that nobody reads.
    asio::co_spawn(ex, asio::async_write(visitor, asio::buffer(sent), asio::use_awaitable),
                   asio::detached);
    co_await asio::async_read(visitor, asio::buffer(got), asio::use_awaitable);
    // Compared inside EXPECT_TRUE so that a failure does not print both strings.
    EXPECT_TRUE(got == sent);
    // Ends the session started above; run() returns only when no work is left on the io_context.
    ctx->cancel();
  });
}

}  // namespace
}  // namespace zarnik

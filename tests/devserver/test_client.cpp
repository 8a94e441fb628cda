/*
 * Drives a devserver from the client's side over loopback sockets. TunnelClient::connect sends the
 * upgrade request through a HeldConn, starts a mux session on that same HeldConn, and takes the
 * answer's head off the raw connection beneath it. The HeldConn keeps the two readers apart and
 * the writes in order: it gathers writes until release() and blocks reads until open(). Once
 * connect has returned a client, next() and ended() read lines from the control stream and
 * accept() hands out visitor streams.
 */
#include "test_client.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json/value.hpp>

#include "base/error_text.hpp"
#include "base/json.hpp"
#include "devserver/io_util.hpp"
#include "proto/stream_conn.hpp"
#include "proto/tcp_conn.hpp"

namespace zarnik::devserver::testing {

namespace ssl = asio::ssl;
using asio::ip::tcp;
using proto::ConnPtr;
using proto::error_code;

std::string certPath(const std::string& file) {
  return std::string(ZARNIK_TEST_CERTS) + "/" + file;
}

// Trusts ca.pem alone, as the system's default certificates are not loaded. Checking of the peer
// is switched on per stream, in dialTLS.
std::shared_ptr<ssl::context> trustingTestCA() {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  ctx->load_verify_file(certPath("ca.pem"));
  return ctx;
}

namespace {

asio::awaitable<tcp::socket> connectLocal(unsigned short port) {
  const std::string address = "127.0.0.1:" + std::to_string(port);
  co_return (co_await proto::connectSocket(address, std::chrono::seconds(5))).value();
}

}  // namespace

asio::awaitable<ConnPtr> dial(unsigned short port) {
  tcp::socket socket = co_await connectLocal(port);
  co_return proto::tcpConn(std::move(socket));
}

asio::awaitable<ConnPtr> dialTLS(unsigned short port, ssl::context& tls) {
  using TlsStream = ssl::stream<tcp::socket>;
  tcp::socket socket = co_await connectLocal(port);
  TlsStream stream(std::move(socket), tls);
  stream.set_verify_mode(ssl::verify_peer);
  stream.set_verify_callback(ssl::host_name_verification("localhost"));
  // The socket is dialled by address, so the server learns the wanted name only from here. It has
  // to be set before the handshake, which sends it; the callback above merely checks the
  // certificate that comes back.
  SSL_set_tlsext_host_name(stream.native_handle(), "localhost");
  co_await stream.async_handshake(ssl::stream_base::client, asio::use_awaitable);
  co_return std::make_shared<proto::StreamConn<TlsStream>>(std::move(stream));
}

// Reads one byte at a time so that nothing after `end` is taken: connect() relies on this, since
// what follows the 101 head belongs to the session. When the connection ends early the result
// lacks `end`.
asio::awaitable<std::string> readUntil(proto::Conn& c, std::string_view end) {
  std::string out;
  char ch;
  while (!out.ends_with(end)) {
    auto [ec, n] = co_await c.readSome(asio::buffer(&ch, 1));
    if (n == 0) break;
    out += ch;
  }
  co_return out;
}

asio::awaitable<std::string> readExactly(proto::Conn& c, std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    // One read may bring fewer bytes than asked for, so each continues where the last stopped. The
    // resize below cuts the unused zeros, and a short result tells the caller that the connection
    // ended.
    auto [ec, k] = co_await c.readSome(asio::buffer(out.data() + got, n - got));
    if (k == 0) break;
    got += k;
  }
  out.resize(got);
  co_return out;
}

asio::awaitable<std::string> readAll(proto::Conn& c) {
  std::string out;
  char buf[16 * 1024];
  for (;;) {
    auto [ec, n] = co_await c.readSome(asio::buffer(buf));
    // Appended before `ec` is looked at, so bytes that arrive together with an error still count.
    // Any error ends the read, not just a regular end.
    out.append(buf, n);
    if (ec) co_return out;
  }
}

asio::awaitable<void> writeText(proto::Conn& c, std::string_view text) {
  auto [ec, n] = co_await c.write(asio::buffer(text.data(), text.size()));
  if (ec) throw std::runtime_error("write: " + ec.message());
}

asio::awaitable<void> expectRead(proto::Conn& c, std::string_view want) {
  const std::string got = co_await readExactly(c, want.size());
  // Compares inside EXPECT_TRUE because EXPECT_EQ would print both strings in full, and some
  // answers are megabytes long.
  EXPECT_TRUE(got == want) << "read " << got.size() << " bytes: " << got.substr(0, 200);
}

asio::awaitable<void> expectReadAll(proto::Conn& c, std::string_view want) {
  const std::string got = co_await readAll(c);
  EXPECT_TRUE(got == want) << "read " << got.size() << " bytes: " << got.substr(0, 200);
}

asio::awaitable<Answer> readAnswer(proto::Conn& c) {
  Answer a;
  a.head = co_await readUntil(c, "\r\n\r\n");
  // "HTTP/1.1 200" is 12 characters with the status at 9 to 11. A shorter head means the
  // connection ended, and the status stays 0.
  if (a.head.size() < 12) co_return a;
  a.status = std::stoi(a.head.substr(9, 3));
  std::string lower = a.head;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const auto at = lower.find("\r\ncontent-length:");
  if (at != std::string::npos) {
    // "\r\ncontent-length:" is 17 characters, so this starts right after the colon; stoul skips
    // the spaces. Positions found in `lower` fit `head` because lowering keeps the length.
    const std::size_t n = std::stoul(a.head.substr(at + 17));
    a.body = co_await readExactly(c, n);
  }
  co_return a;
}

namespace {

// The client's side of the upgraded connection: writes can be held back and sent in one piece,
// and reads wait until the handshake answer has been taken off.
class HeldConn : public proto::Conn {
 public:
  // ready_ takes its executor from inner_, so inner_ must stay declared before it.
  explicit HeldConn(ConnPtr inner) : inner_(std::move(inner)), ready_(inner_->executor()) {}

  asio::awaitable<proto::IoResult> readSome(asio::mutable_buffer buf) override {
    while (!readable_) co_await ready_.wait();
    co_return co_await inner_->readSome(buf);
  }
  asio::awaitable<proto::IoResult> write(std::span<const asio::const_buffer> bufs) override {
    if (holding_) {
      std::size_t n = 0;
      for (const auto& b : bufs) {
        held_.append(static_cast<const char*>(b.data()), b.size());
        n += b.size();
      }
      // Reports full success though nothing has been sent yet; a failure shows up in release().
      // The bytes are copied, as the caller's buffers need not outlive this call.
      co_return proto::IoResult{error_code{}, n};
    }
    co_return co_await inner_->write(bufs);
  }
  using Conn::write;
  bool closeWrite() override { return inner_->closeWrite(); }
  void close() override {
    inner_->close();
    // Lets a reader that still waits for open() go on to the closed inner connection instead of
    // waiting for ever.
    readable_ = true;
    ready_.notify();
  }
  void setDeadline(proto::Deadline when) override { inner_->setDeadline(when); }
  asio::any_io_executor executor() override { return inner_->executor(); }

  asio::awaitable<void> release() {
    holding_ = false;
    if (!held_.empty()) co_await writeText(*inner_, held_);
    // Cleared only after the write, which works on a view of held_.
    held_.clear();
  }
  void open() {
    readable_ = true;
    ready_.notify();
  }

 private:
  ConnPtr inner_;
  Event ready_;
  bool readable_ = false;
  bool holding_ = true;
  std::string held_;
};

asio::awaitable<void> sendHello(proto::Conn& control, const ConnectOptions& opts) {
  if (!opts.sendHello) co_return;
  const std::string hello =
      opts.rawHello.empty() ? base::encodeAPI(proto::toJSON(opts.hello)) : opts.rawHello;
  co_await writeText(control, hello);
}

}  // namespace

asio::awaitable<std::pair<int, std::shared_ptr<TunnelClient>>> TunnelClient::connect(
    unsigned short port, const ConnectOptions& options) {
  const ConnectOptions opts = options;  // the caller's copy may go before this ends
  ConnPtr conn;
  if (opts.tls) {
    conn = co_await dialTLS(port, *opts.tls);
  } else {
    conn = co_await dial(port);
  }
  auto held = std::make_shared<HeldConn>(conn);
  const std::string request =
      "GET /_tunnel/connect HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nAuthorization: Bearer " + opts.token +
      "\r\nConnection: Upgrade\r\nUpgrade: tunnel/1\r\n\r\n";
  // Goes into the held buffer before the session exists, so the request comes ahead of any session
  // bytes.
  co_await held->write(asio::buffer(request));

  auto client = std::make_shared<TunnelClient>();
  client->session = proto::Session::startClient(held, opts.mux);
  // Nothing has been released yet, so the control stream's opening and the Hello join the request
  // in one write.
  if (opts.together) {
    client->control = (co_await client->session->open()).value();
    co_await sendHello(*client->control, opts);
  }
  co_await held->release();

  // Read from `conn` and not `held`, whose reads stay blocked until open().
  const std::string head = co_await readUntil(*conn, "\r\n\r\n");
  const int status = head.size() > 12 ? std::stoi(head.substr(9, 3)) : 0;
  if (status != 101) {
    // The session was started before the answer was known, so a refusal has to close it here.
    client->session->close();
    co_return std::pair{status, nullptr};
  }
  // Only now is the answer's head gone, so the first byte the session reads is its own.
  held->open();
  if (!opts.together) {
    client->control = (co_await client->session->open()).value();
    co_await sendHello(*client->control, opts);
  }
  co_return std::pair{status, client};
}

asio::awaitable<bool> TunnelClient::nextLine(std::string& line) {
  char buf[4096];
  for (;;) {
    // One read may bring several lines. After "a\nb\nc" this returns "a", then "b" without reading
    // again, and keeps "c" until its newline comes. A last piece without a newline is not
    // returned.
    if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
      line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      co_return true;
    }
    auto [ec, n] = co_await control->readSome(asio::buffer(buf));
    if (n == 0) co_return false;
    pending_.append(buf, n);
  }
}

asio::awaitable<proto::Message> TunnelClient::next() {
  std::string line;
  if (!co_await nextLine(line)) throw std::runtime_error("the control stream ended");
  co_return proto::messageFromJSON(base::parseJSON(line).value()).value();
}

// Uses up the message if one does come, so next() will not see it.
asio::awaitable<bool> TunnelClient::ended() {
  std::string line;
  co_return !co_await nextLine(line);
}

asio::awaitable<ConnPtr> TunnelClient::accept() {
  auto stream = co_await session->accept();
  co_return stream ? *stream : nullptr;
}

void TunnelClient::close() {
  session->close();
}

}  // namespace zarnik::devserver::testing

#pragma once

// A hand-driven peer for multiplexed sessions: a session under test on one end of a loopback
// TCP connection, raw frames written and read on the other.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/await.hpp"
#include "base/io_thread.hpp"
#include "proto/mux/frame.hpp"
#include "proto/mux/session.hpp"
#include "proto/tcp_conn.hpp"

namespace zarnik::proto::testing {

using asio::ip::tcp;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;


// A config for tests: no keep-alive unless a test asks for it.
inline MuxConfig quietConfig() {
  MuxConfig c;
  c.enableKeepAlive = false;
  return c;
}

inline Bytes frame(mux::FrameType type, std::uint16_t flags, std::uint32_t id, std::uint32_t length,
                   const Bytes& payload = {}) {
  const auto h = mux::encodeHeader(mux::makeHeader(type, flags, id, length));
  Bytes out(h.begin(), h.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

inline std::string hex(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i) s += ' ';
    s += digits[b[i] >> 4];
    s += digits[b[i] & 15];
  }
  return s;
}

struct Frame {
  Bytes header;
  Bytes payload;
  mux::FrameHeader h;
};

class RawPeer {
 public:
  explicit RawPeer(tcp::socket s) : socket_(std::move(s)), guard_(socket_.get_executor()) {
    // A safety net so that a broken session fails the test instead of hanging it.
    guard_.expires_after(20s);
    guard_.async_wait([this](boost::system::error_code ec) {
      if (!ec) socket_.close();
    });
  }
  ~RawPeer() {
    guard_.cancel();
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

  asio::awaitable<void> send(const Bytes& bytes) {
    co_await asio::async_write(socket_, asio::buffer(bytes), base::kTuple);
  }

  // A frame from plain values, so that no temporary lives inside a co_await expression.
  asio::awaitable<void> sendFrame(mux::FrameType type, std::uint16_t flags, std::uint32_t id,
                                  std::uint32_t length) {
    const Bytes f = frame(type, flags, id, length);
    co_await send(f);
  }

  // A data frame whose payload is `length` bytes of `fill`.
  asio::awaitable<void> sendData(std::uint16_t flags, std::uint32_t id, std::uint32_t length,
                                 std::uint8_t fill = 'x') {
    const Bytes payload(length, fill);
    const Bytes f = frame(mux::FrameType::data, flags, id, length, payload);
    co_await send(f);
  }

  // The next frame, or nothing once the session closed the connection.
  asio::awaitable<std::optional<Frame>> next() {
    Frame f;
    f.header.resize(mux::kHeaderSize);
    auto [ec, n] = co_await asio::async_read(socket_, asio::buffer(f.header), base::kTuple);
    if (ec) co_return std::nullopt;
    f.h = mux::decodeHeader(f.header.data());
    if (f.h.type == static_cast<std::uint8_t>(mux::FrameType::data) && f.h.length > 0) {
      f.payload.resize(f.h.length);
      auto [ec2, n2] = co_await asio::async_read(socket_, asio::buffer(f.payload), base::kTuple);
      if (ec2) co_return std::nullopt;
    }
    co_return f;
  }

  // The header bytes of the next frame as hex, or "EOF".
  asio::awaitable<std::string> nextHex() {
    auto f = co_await next();
    co_return f ? hex(f->header) : std::string("EOF");
  }

  // Headers of every frame up to the end of the connection, the last entry "EOF".
  asio::awaitable<std::vector<std::string>> untilClosed() {
    std::vector<std::string> seen;
    for (;;) {
      auto s = co_await nextHex();
      seen.push_back(s);
      if (s == "EOF") co_return seen;
    }
  }

  tcp::socket& socket() { return socket_; }

 private:
  tcp::socket socket_;
  asio::steady_timer guard_;
};

// Connects a session in the given role to a raw peer.
inline asio::awaitable<std::pair<SessionPtr, std::unique_ptr<RawPeer>>> rawPair(
    bool clientRole, MuxConfig config = quietConfig()) {
  auto ex = co_await asio::this_coro::executor;
  tcp::acceptor listener(ex, {asio::ip::make_address("127.0.0.1"), 0});
  tcp::socket a(ex);
  co_await a.async_connect(listener.local_endpoint(), asio::use_awaitable);
  auto b = co_await listener.async_accept(asio::use_awaitable);
  b.set_option(tcp::no_delay(true));
  auto conn = tcpConn(std::move(a));
  auto session =
      clientRole ? Session::startClient(conn, config) : Session::startServer(conn, config);
  co_return std::pair{session, std::make_unique<RawPeer>(std::move(b))};
}

// Two sessions, client and server, over one loopback connection.
inline asio::awaitable<std::pair<SessionPtr, SessionPtr>> sessionPair(
    MuxConfig config = quietConfig()) {
  auto ex = co_await asio::this_coro::executor;
  tcp::acceptor listener(ex, {asio::ip::make_address("127.0.0.1"), 0});
  tcp::socket a(ex);
  co_await a.async_connect(listener.local_endpoint(), asio::use_awaitable);
  auto b = co_await listener.async_accept(asio::use_awaitable);
  co_return std::pair{Session::startClient(tcpConn(std::move(a)), config),
                      Session::startServer(tcpConn(std::move(b)), config)};
}

}  // namespace zarnik::proto::testing

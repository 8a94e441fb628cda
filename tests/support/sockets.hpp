#pragma once

// Small socket helpers for tests that run on the network thread.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <string>

#include "base/await.hpp"
#include "proto/tcp_conn.hpp"

namespace zarnik::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

inline tcp::endpoint loopback(unsigned short port = 0) {
  return {asio::ip::make_address("127.0.0.1"), port};
}

inline std::string address(const tcp::acceptor& a) {
  return "127.0.0.1:" + std::to_string(a.local_endpoint().port());
}

// Two ends of one TCP connection: a plain socket for the test and a Conn for the code.
struct ConnPair {
  tcp::socket peer;
  proto::ConnPtr conn;
};

inline asio::awaitable<ConnPair> connPair() {
  auto ex = co_await asio::this_coro::executor;
  tcp::acceptor acceptor(ex, loopback());
  tcp::socket peer(ex);
  co_await peer.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
  auto accepted = co_await acceptor.async_accept(asio::use_awaitable);
  co_return ConnPair{std::move(peer), proto::tcpConn(std::move(accepted))};
}

// Everything until the peer ends its sending side (or the connection fails). Never read a socket
// again after it reported its end: Asio may then wait for an edge that never comes.
inline asio::awaitable<std::string> readToEnd(tcp::socket& s) {
  std::string out;
  co_await asio::async_read(s, asio::dynamic_buffer(out), base::kTuple);
  co_return out;
}

inline asio::awaitable<std::string> readExactly(tcp::socket& s, std::size_t n) {
  std::string out(n, '\0');
  auto [ec, got] = co_await asio::async_read(s, asio::buffer(out), base::kTuple);
  out.resize(got);
  co_return out;
}

// Reads until `tail` has arrived; returns everything read.
inline asio::awaitable<std::string> readThrough(tcp::socket& s, std::string_view tail) {
  std::string out;
  char buf[4096];
  while (out.find(tail) == std::string::npos) {
    auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), base::kTuple);
    out.append(buf, n);
    if (ec) break;
  }
  co_return out;
}

inline asio::awaitable<void> writeAll(tcp::socket& s, std::string_view bytes) {
  co_await asio::async_write(s, asio::buffer(bytes), base::kTuple);
}

// Waits, a millisecond at a time, until `ready` holds.
template <typename F>
asio::awaitable<void> waitFor(F ready) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!ready()) {
    timer.expires_after(std::chrono::milliseconds(1));
    co_await timer.async_wait(base::kTuple);
  }
}

}  // namespace zarnik::testing

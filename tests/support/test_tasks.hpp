#pragma once

// Helpers of tests that drive the network thread.
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "base/io_thread.hpp"

namespace zarnik::testing {

// A test body that waits for something that never comes fails after 20 s instead of hanging
// the suite.
inline boost::asio::awaitable<void> guarded(boost::asio::awaitable<void> body) {
  namespace asio = boost::asio;
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer watchdog(co_await asio::this_coro::executor, std::chrono::seconds(20));
  auto outcome = co_await (std::move(body) || watchdog.async_wait(asio::use_awaitable));
  if (outcome.index() == 1) ADD_FAILURE() << "the test body did not finish";
}

// The one runner of test bodies on the network thread: the body runs under the watchdog, and
// the test waits for it.
inline void runGuarded(boost::asio::io_context& io, boost::asio::awaitable<void> body) {
  base::runOn(io, guarded(std::move(body)));
}

// A loopback port that was free a moment ago.
inline int freePort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

}  // namespace zarnik::testing

#pragma once

// Time limits of single operations: the operation races a timer, and the loser is stopped.
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/await.hpp"

namespace zarnik::base {

using TimePoint = std::chrono::steady_clock::time_point;

namespace detail {

inline boost::asio::awaitable<void> sleepUntil(TimePoint when) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, when);
  co_await timer.async_wait(kTuple);
}

template <typename Close>
boost::asio::awaitable<void> closeWhenDue(TimePoint when, Close close) {
  co_await sleepUntil(when);
  // The timer may have fired just as the operation ended: then the race is lost, and the
  // object stays open.
  const auto state = co_await boost::asio::this_coro::cancellation_state;
  if (state.cancelled() == boost::asio::cancellation_type::none) close();
}

}  // namespace detail

// Runs `op` until `deadline`. When the deadline comes first the operation is cancelled, its end
// is awaited (so that everything it uses may live in the caller's frame) and the result is
// empty. For operations that stop when cancelled: Asio's socket, timer and resolver waits.
template <typename T>
requires(!std::is_void_v<T>) boost::asio::awaitable<std::optional<T>> withDeadline(
    boost::asio::awaitable<T> op, TimePoint deadline) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto outcome = co_await (std::move(op) || detail::sleepUntil(deadline));
  if (outcome.index() == 1) co_return std::nullopt;
  co_return std::get<0>(std::move(outcome));
}

// The same for an operation without a result: true when it ended before the deadline.
inline boost::asio::awaitable<bool> withDeadline(boost::asio::awaitable<void> op,
                                                 TimePoint deadline) {
  using namespace boost::asio::experimental::awaitable_operators;
  const auto outcome = co_await (std::move(op) || detail::sleepUntil(deadline));
  co_return outcome.index() == 0;
}

// The same for waits that do not hear a cancellation (a Conn's reads and writes, the waits of
// a multiplexed session): when the deadline comes first, `close()` closes the object waited
// on, which ends the wait, and the result is empty.
template <typename T, typename Close>
requires(!std::is_void_v<T>) boost::asio::awaitable<std::optional<T>> closeAtDeadline(
    boost::asio::awaitable<T> op, TimePoint deadline, Close close) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto outcome = co_await (std::move(op) || detail::closeWhenDue(deadline, std::move(close)));
  if (outcome.index() == 1) co_return std::nullopt;
  co_return std::get<0>(std::move(outcome));
}

// The same for an operation without a result: true when it ended before the deadline.
template <typename Close>
boost::asio::awaitable<bool> closeAtDeadline(boost::asio::awaitable<void> op, TimePoint deadline,
                                             Close close) {
  using namespace boost::asio::experimental::awaitable_operators;
  const auto outcome = co_await (std::move(op) || detail::closeWhenDue(deadline, std::move(close)));
  co_return outcome.index() == 0;
}

}  // namespace zarnik::base

#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zarnik::base {

// The completion token of every awaited operation whose error is a value, not an exception:
// `auto [ec, n] = co_await socket.async_read_some(buf, base::tuple);`.
//
// An `asio::awaitable` started earlier and awaited later is awaited as `co_await
// std::move(task)`: awaitables are move-only and awaiting consumes them.
inline constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace zarnik::base

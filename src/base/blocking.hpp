#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <type_traits>

namespace zarnik::base {

// A few threads for work that blocks (a dialog, a child program), never the network thread.
boost::asio::thread_pool& blockingPool();

// Runs `fn` on the blocking pool and resumes the caller on its own executor with the result.
template <typename F>
boost::asio::awaitable<std::invoke_result_t<F>> runBlocking(F fn) {
  using R = std::invoke_result_t<F>;
  auto task = [](F f) -> boost::asio::awaitable<R> { co_return f(); };
  boost::asio::awaitable<R> work = task(std::move(fn));
  co_return co_await boost::asio::co_spawn(blockingPool(), std::move(work),
                                           boost::asio::use_awaitable);
}

}  // namespace zarnik::base

/*
 * Loops over one asynchronous accept until a connection arrives or the listening ends.
 */
#include "base/accept.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "base/await.hpp"

namespace zarnik::base {

namespace asio = boost::asio;
using asio::ip::tcp;

asio::awaitable<std::pair<boost::system::error_code, tcp::socket>> acceptNext(
    tcp::acceptor& listener) {
  for (;;) {
    auto [ec, socket] = co_await listener.async_accept(kTuple);
    // Cancelling the wait ends the loop too, even while the listener is open; other errors on an
    // open listener lead to the pause.
    if (!ec || ec == asio::error::operation_aborted || !listener.is_open()) {
      co_return std::pair{ec, std::move(socket)};
    }
    asio::steady_timer pause(listener.get_executor(), std::chrono::milliseconds(50));
    co_await pause.async_wait(kTuple);
  }
}

}  // namespace zarnik::base

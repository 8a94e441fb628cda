#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <utility>

namespace zarnik::base {

// The next connection of a listener. A failure that the next attempt would meet again at once
// (no descriptors left) is waited out for a moment instead of retried in a busy loop; an error
// comes back only once the listener is closed.
boost::asio::awaitable<std::pair<boost::system::error_code, boost::asio::ip::tcp::socket>>
acceptNext(boost::asio::ip::tcp::acceptor& listener);

}  // namespace zarnik::base

#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace zarnik::base {

// Sets the address options of an opened listener before it binds. A listener's address must be
// its own: on Windows SO_REUSEADDR would let another program (or a second instance) bind the
// same port, so there the address is taken exclusively; elsewhere SO_REUSEADDR only lets a
// restarted program bind again while old connections linger.
void setListenerOptions(boost::asio::ip::tcp::acceptor& a, boost::system::error_code& ec);

}  // namespace zarnik::base

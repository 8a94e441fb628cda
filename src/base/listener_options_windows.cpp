/*
 * Claims the listener's address exclusively, with an option type built from Asio's detail template
 * for the Windows-only SO_EXCLUSIVEADDRUSE.
 */
#include <winsock2.h>

#include <boost/asio/detail/socket_option.hpp>

#include "base/listener_options.hpp"

namespace zarnik::base {

void setListenerOptions(boost::asio::ip::tcp::acceptor& a, boost::system::error_code& ec) {
  using Exclusive = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  a.set_option(Exclusive(true), ec);
}

}  // namespace zarnik::base

/*
 * Sets SO_REUSEADDR through Asio's portable option; a failure lands in ec.
 */
#include "base/listener_options.hpp"

namespace zarnik::base {

void setListenerOptions(boost::asio::ip::tcp::acceptor& a, boost::system::error_code& ec) {
  a.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ec);
}

}  // namespace zarnik::base

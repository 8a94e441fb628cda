// A build without the desktop: the program always serves without a window.
#include "app/desktop.hpp"

namespace zarnik::app {

std::optional<int> runDesktop(boost::asio::io_context&, const sigset_t&) {
  return std::nullopt;
}

}  // namespace zarnik::app

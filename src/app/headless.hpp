#pragma once

#include <boost/asio/io_context.hpp>
#include <functional>

namespace zarnik::app {

// Serves the page without a window: prints its address, or the start-up error, and runs until
// `waitForQuit` returns; the page's quit calls `quit`, which must end that wait. Gives the exit
// code.
int serveHeadless(boost::asio::io_context& io, std::function<void()> quit,
                  const std::function<void()>& waitForQuit);

}  // namespace zarnik::app

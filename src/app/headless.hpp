#pragma once

#include <boost/asio/io_context.hpp>
#include <functional>
#include <string>

#include "base/error.hpp"

namespace zarnik::app {

using OpenURL = std::function<base::Error(const std::string& url)>;

// Serves the page without a window: prints its address, or the start-up error, and runs until
// `waitForQuit` returns; the page's quit calls `quit`, which must end that wait. With no window
// to show, a show (the page's, or a second start's) opens the page's address with `openURL`,
// as a desktop does when it cannot make a window. Gives the exit code.
int serveHeadless(boost::asio::io_context& io, std::function<void()> quit,
                  const std::function<void()>& waitForQuit, OpenURL openURL = {});

}  // namespace zarnik::app

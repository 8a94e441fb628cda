#pragma once

#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <optional>

namespace zarnik::app {

// The program with its window and tray on this computer's display, until it ends; `signals`
// (blocked in every thread) end it as the tray's quit does. Gives the exit code, or none when
// there is no display to show them on and the program is to serve without.
std::optional<int> runDesktop(boost::asio::io_context& io, const sigset_t& signals);

}  // namespace zarnik::app
